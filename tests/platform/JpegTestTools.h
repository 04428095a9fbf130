#pragma once
// Reading and writing JPEG files in tests with libjpeg directly, independent of the code under test.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureBitmap.h"

// One marker segment of a JPEG file: the marker's second byte (0xD8 for SOI...) and the bytes
// after its length field. The entropy-coded data after SOS is not a segment.
struct JpegSegment {
    std::uint8_t Marker = 0;
    std::vector<std::uint8_t> Body;
};

struct JpegLayout {
    std::vector<JpegSegment> Segments;  // from SOI to EOI, in file order
    std::size_t BytesAfterEoi = 0;
};

// Splits a file into its segments; throws std::runtime_error on a broken structure.
JpegLayout ParseJpeg(const std::vector<std::uint8_t>& file);

struct DecodedPicture {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    std::vector<std::uint8_t> Rgb;  // Width * Components bytes a row
};

// Decodes with libjpeg, chroma upsampled without smoothing so flat cells keep their colour.
DecodedPicture DecodeJpeg(const std::vector<std::uint8_t>& file);

// The encoding done the plain way, for comparison: the bitmap's pixels copied into R,G,B rows and
// compressed with jpeg_set_defaults, JDCT_FLOAT, jpeg_set_quality(quality, TRUE) into jpeg_mem_dest.
std::vector<std::uint8_t> EncodeRgbReference(const CaptureBitmap& bitmap, int quality);

// A bitmap that owns its pixels, with a stride wider than its rows so padding is exercised.
struct OwnedBitmap {
    CaptureBitmap Bitmap;
    std::vector<std::uint8_t> Storage;
};
OwnedBitmap MakeBitmap(int width, int height, std::size_t padding, std::uint32_t seed);
// Desktop-like content: flat areas, edges, text-like strokes and some noise.
OwnedBitmap MakeDesktopBitmap(int width, int height);
