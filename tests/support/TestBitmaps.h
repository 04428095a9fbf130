#pragma once
// Screen bitmaps (B, G, R, X) for the capture and encoder tests and benchmarks.

#include "CaptureBitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A bitmap that owns its pixels, with a stride wider than its rows so padding is exercised.
struct OwnedBitmap {
    CaptureBitmap Bitmap;
    std::vector<std::uint8_t> Storage;
};
// Random bytes.
OwnedBitmap MakeBitmap(int width, int height, std::size_t padding, std::uint32_t seed);
// MakeDesktopPicture's desktop.
OwnedBitmap MakeDesktopBitmap(int width, int height);

// The encoding done the plain way, for comparison: the bitmap's pixels copied into R,G,B rows and
// compressed with jpeg_set_defaults, JDCT_FLOAT, jpeg_set_quality(quality, TRUE) into jpeg_mem_dest.
std::vector<std::uint8_t> EncodeRgbReference(const CaptureBitmap& bitmap, int quality);
