#pragma once
// Private to the portal source: the pixel layouts a screen-cast stream may deliver in shared
// memory, turned into the B,G,R,X layout of a CaptureBitmap, and its cursor bitmaps turned into
// the premultiplied ARGB words the cursor overlay draws. Every fact about a layout (PipeWire's id
// for it, where its bytes lie, whether the stream is asked for it) is in one table, read by all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Named by their bytes in memory, first byte first ("x" is unused, "A" alpha).
enum class StreamPixelFormat { BGRx, BGRA, RGBx, RGBA, xRGB, xBGR, RGB, BGR, ARGB, ABGR };

struct StreamPixelLayout {
    int BytesPerPixel;
    int Blue;
    int Green;
    int Red;
    std::optional<int> Alpha;  // byte offsets within one pixel
};

StreamPixelLayout LayoutOf(StreamPixelFormat format);
// PipeWire's video format id of a layout, and the layout behind one (none for one not read here).
std::uint32_t SpaVideoFormatOf(StreamPixelFormat format);
std::optional<StreamPixelFormat> FormatOfSpaVideo(std::uint32_t spaVideoFormat);
// The layouts the stream is asked for, the preferred first; the others come only as cursor images.
std::vector<StreamPixelFormat> OfferedStreamFormats();
// Whether pixels of this layout are a CaptureBitmap's as they lie (the fourth byte, whatever it
// holds, is unused by the encoder).
bool InCaptureLayout(StreamPixelFormat format);

// Converts width x height pixels, rows sourceStride and targetStride bytes apart.
void ConvertToBgrx(StreamPixelFormat format, const std::uint8_t* source, std::size_t sourceStride, int width,
                   int height, std::uint8_t* target, std::size_t targetStride);

// A cursor bitmap as premultiplied ARGB words, row after row. Its colours are taken as not
// premultiplied; a format without alpha is opaque.
std::vector<std::uint32_t> PremultipliedArgb(StreamPixelFormat format, const std::uint8_t* source,
                                             std::size_t sourceStride, int width, int height);
