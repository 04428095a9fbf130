#pragma once
// Private to the portal source: the pixel layouts a screen-cast stream may deliver in shared
// memory, turned into the B,G,R,X layout of a CaptureBitmap, and its cursor bitmaps turned into
// the premultiplied ARGB words the cursor overlay draws.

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

// Converts width x height pixels, rows sourceStride and targetStride bytes apart.
void ConvertToBgrx(StreamPixelFormat format, const std::uint8_t* source, std::size_t sourceStride, int width,
                   int height, std::uint8_t* target, std::size_t targetStride);

// A cursor bitmap as premultiplied ARGB words, row after row. Its colours are taken as not
// premultiplied; a format without alpha is opaque.
std::vector<std::uint32_t> PremultipliedArgb(StreamPixelFormat format, const std::uint8_t* source,
                                             std::size_t sourceStride, int width, int height);
