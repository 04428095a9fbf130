#pragma once
// The reference libjpeg codec of the tests, the benchmarks and the fuzzers' seeds: libjpeg called
// directly, the plain way, independent of the code under test. A fatal libjpeg error is thrown as
// std::runtime_error with the library's message.

#include "TestPictures.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// Rows of pixels in one of libjpeg's input colour spaces, Stride bytes apart.
struct PixelRows {
    int Width = 0;
    int Height = 0;
    int Components = 3;
    J_COLOR_SPACE ColourSpace = JCS_RGB;
    const std::uint8_t* Pixels = nullptr;
    std::size_t Stride = 0;
};

// jpeg_set_defaults, then the DCT and jpeg_set_quality(Quality, TRUE). Progressive files get
// libjpeg's default scans (jpeg_simple_progression), as cjpeg -progressive and ImageMagick's
// -interlace JPEG write them. Colour has luma sampled LumaAcross by LumaDown times as densely as
// chroma: 2 by 2 is 4:2:0 (libjpeg's default), 2 by 1 4:2:2, 1 by 1 4:4:4 (as ImageMagick writes
// from quality 90 up); gray ignores them.
struct EncodeSettings {
    int Quality = 75;
    J_DCT_METHOD Dct = JDCT_FLOAT;
    bool Progressive = false;
    int LumaAcross = 2;
    int LumaDown = 2;
};

std::vector<std::uint8_t> Encode(const PixelRows& rows, const EncodeSettings& settings);
// Into a buffer that is already large enough, so nothing is allocated for the file: its size;
// throws std::runtime_error when the file does not fit.
std::size_t EncodeInto(const PixelRows& rows, const EncodeSettings& settings, std::span<std::uint8_t> buffer);

// A picture encoded with the floating-point DCT: 4:2:0, or 4:4:4 with fullChroma.
std::vector<std::uint8_t> EncodeJpeg(const SamplePicture& picture, int quality, bool progressive = false,
                                     bool fullChroma = false);
// The same with the luma sampling factors of EncodeSettings.
std::vector<std::uint8_t> EncodeJpegSampled(const SamplePicture& picture, int quality, int lumaAcross, int lumaDown,
                                            bool progressive = false);

// One colour all over: a frame for tests that send, save or show one.
std::vector<std::uint8_t> SolidJpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                    int quality = 90);

// The same coefficients rewritten with libjpeg's default progressive scans, as jpegtran
// -progressive does it: pixel for pixel the same picture.
std::vector<std::uint8_t> ToProgressive(std::span<const std::uint8_t> jpeg);

// Full decode with the floating-point inverse DCT into RGB, or gray.
struct DecodeSettings {
    // libjpeg's triangle filter for subsampled chroma; without it flat cells keep their colour.
    bool FancyUpsampling = true;
    // Gray quantised by the one-pass quantiser to at most 236 levels with its default dithering,
    // as the viewer shows it.
    bool QuantiseGray = true;
};
SamplePicture DecodeReference(std::span<const std::uint8_t> jpeg, const DecodeSettings& settings = {});
// The same into picture, whose storage is kept when the size stays, as for frame after frame.
void DecodeReferenceInto(std::span<const std::uint8_t> jpeg, SamplePicture& picture, const DecodeSettings& settings = {});

// libjpeg's entropy decode alone: the coefficients of the whole picture read, then dropped.
void EntropyDecodeReference(std::span<const std::uint8_t> jpeg);

// A Huffman table as a file's DHT segment holds it.
struct HuffmanTable {
    std::vector<std::uint8_t> Bits; // 16 counts
    std::vector<std::uint8_t> Values;
    bool operator==(const HuffmanTable&) const = default;
};
// The standard tables jpeg_set_defaults installs, by DHT class and index (0x00, 0x01 DC; 0x10, 0x11 AC).
std::map<int, HuffmanTable> LibraryDefaultHuffmanTables();
