#pragma once
// Test pictures, encoded with libjpeg, and the reference decode a test compares against: a plain
// full-size libjpeg decode of the same bytes with the settings the viewer uses. A libjpeg error
// here ends the process with the library's message.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct SamplePicture {
    int Width = 0;
    int Height = 0;
    int Components = 3; // 3: R, G, B; 1: gray
    std::vector<std::uint8_t> Pixels;

    const std::uint8_t* Pixel(int x, int y) const
    {
        return Pixels.data() + (static_cast<std::size_t>(y) * Width + x) * Components;
    }
};

// Gradients with noise on top, so neighbouring rows and columns differ after compression and a
// wrong row or column shows up in a comparison.
SamplePicture MakeNoisyPicture(int width, int height, int components);

// Flat backgrounds, windows with title bars, lines of text-like marks and a gradient: what a
// desktop frame looks like to the codec.
SamplePicture MakeDesktopPicture(int width, int height);

// Progressive files get libjpeg's default scans (jpeg_simple_progression), as cjpeg -progressive
// and ImageMagick's -interlace JPEG write them. Colour is 4:2:0, or 4:4:4 with fullChroma (as
// ImageMagick writes from quality 90 up).
std::vector<std::uint8_t> EncodeJpeg(const SamplePicture& picture, int quality, bool progressive = false,
                                     bool fullChroma = false);

// Colour with luma sampled lumaAcross by lumaDown times as densely as chroma: 1 by 1 is 4:4:4,
// 2 by 1 4:2:2, 2 by 2 4:2:0; gray ignores them.
std::vector<std::uint8_t> EncodeJpegSampled(const SamplePicture& picture, int quality, int lumaAcross, int lumaDown,
                                            bool progressive = false);

// The same coefficients rewritten with libjpeg's default progressive scans, as jpegtran
// -progressive does it: pixel for pixel the same picture.
std::vector<std::uint8_t> ToProgressive(std::span<const std::uint8_t> jpeg);

// Full decode with the floating-point inverse DCT: RGB, or for a grayscale file gray quantised
// by the one-pass quantiser to at most 236 levels with its default dithering.
SamplePicture DecodeReference(std::span<const std::uint8_t> jpeg);

// Offset of the SOF0/SOF2 marker (its 0xFF byte) in a JPEG file; throws if there is none.
std::size_t FindFrameHeader(std::span<const std::uint8_t> jpeg);

// The same file with the frame header declaring another size; the scan data is left as it was.
std::vector<std::uint8_t> WithDeclaredSize(std::vector<std::uint8_t> jpeg, int width, int height);

// The same file with its first component referring to a quantisation table that is never
// defined: the header parses, decompression fails before the first row.
std::vector<std::uint8_t> WithUndefinedQuantTable(std::vector<std::uint8_t> jpeg);

// A progressive file of a few hundred bytes that declares width x height: a tiny picture's
// scans under a frame header of that size, so every scan passes over the whole declared area.
// Chroma at full resolution (4:4:4) or halved both ways (4:2:0).
std::vector<std::uint8_t> ProgressiveBomb(int width, int height, bool fullChroma);

// The same file with copies of its last scan before the end marker, so it has scans in all.
std::vector<std::uint8_t> WithScans(std::vector<std::uint8_t> jpeg, int scans);

// A single-scan file with a copy of its scan before the end marker: every row decodes, and the
// second start of scan is an error found only when the file is read to its end.
std::vector<std::uint8_t> WithSecondScanBeforeTheEnd(std::vector<std::uint8_t> jpeg);
