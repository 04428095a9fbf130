#pragma once
// The header facts of a JPEG file, and the bounds a received file is held to before anything is
// allocated for its pixels. Fatal library errors become EJPEG.

#include <cstdint>
#include <span>

// A declared size beyond these is refused like an unparsable header, before anything is
// allocated for the pixels: a received file must not make the program reserve gigabytes.
inline constexpr int MaxJpegSide = 16384;
inline constexpr std::int64_t MaxJpegDecodedBytes = std::int64_t{128} * 1024 * 1024; // at 24 bits per pixel
// A multi-scan file is held whole as coefficients (64 of 2 bytes per block of every component)
// until its last scan: beyond this it is refused like the sizes above. Each scan is a pass over
// all of them, so a decode that goes past the scan bound stops with JERR_BAD_PROGRESSION.
inline constexpr std::int64_t MaxJpegCoefficientBytes = std::int64_t{64} * 1024 * 1024;
inline constexpr int MaxJpegScans = 500;
// What the scans of one file may cost together, since a few kilobytes of scans can each pass
// over every block of a picture at the bounds above. A scan's work is the blocks of its
// components times (JpegScanBlockWork + the coefficients of its band): measured, a pass over a
// block costs about as much as refining 40 of its coefficients. The dearest work per unit is a
// refinement scan that runs over blocks without data, about 0.75 ns; at this bound such a file
// stops after about 200 ms. A progressive 4:4:4 photo of 3840 x 2160 with libjpeg's default
// scans counts 131 million, the largest single-scan picture 219 million. A decode whose work
// would pass the bound stops with JERR_IMAGE_TOO_BIG at the scan that would pass it.
inline constexpr std::int64_t JpegScanBlockWork = 40;
inline constexpr std::int64_t MaxJpegScanWork = std::int64_t{256} * 1024 * 1024;

// How a YCbCr picture's two chroma components are sampled against its luma: how many luma
// samples one chroma sample spans across and down. Zero for every other layout (gray, RGB, CMYK,
// YCCK, chroma components sampled unlike each other or at a fraction of luma's that is not whole).
struct JpegChromaSampling {
    int Across = 0;
    int Down = 0;
    friend bool operator==(const JpegChromaSampling&, const JpegChromaSampling&) = default;
};

struct JpegHeader {
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
    bool MultiScan = false;
    JpegChromaSampling Chroma;
};

// Parses the header up to the first scan. Throws EJPEG on a header libjpeg cannot parse, also
// for empty input, and on a declared size or coefficient buffer beyond the bounds above.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes);
