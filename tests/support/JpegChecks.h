#pragma once
// GoogleTest checks of a frame's JPEG file shared by the encoder and capture tests.

#include "CaptureBitmap.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
#include "TestBitmaps.h"

#include <cstdint>
#include <vector>

// Largest difference of a channel, decoded against the original, inside 16x16 cells of flat colour.
constexpr int FlatCellTolerance = 10;

// The file is one baseline JPEG of quality 20: SOI, JFIF APP0 (no density unit, densities 1 and 1),
// the two Annex K tables scaled for quality 20, SOF0 of that size with components 1, 2, 3
// sampled 2x2, 1x1, 1x1, the standard Huffman tables, no restart interval, one scan, EOI last.
void ExpectFrameLayout(const std::vector<std::uint8_t>& file, int width, int height);

// Every pixel of the decoded picture within tolerance of the bitmap's, except inside the
// rectangle [skipLeft, skipRight) x [skipTop, skipBottom).
struct SkippedArea {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
void ExpectPictureNear(const SamplePicture& picture, const CaptureBitmap& expected, int tolerance,
                       SkippedArea skipped = {});
