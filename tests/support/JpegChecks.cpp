#include "JpegChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The example tables of ITU-T T.81 Annex K, row by row.
constexpr std::array<int, 64> AnnexKLuminance{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64, 78, 87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> AnnexKChrominance{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in the row-by-row table of each coefficient in the file's zig-zag order.
constexpr std::array<int, 64> ZigZag{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg's scaling for quality 20 (below 50: 5000 / quality percent), limited to 1..255.
std::vector<std::uint8_t> ScaledForQuality20(const std::array<int, 64>& table)
{
    std::vector<std::uint8_t> zigzag;
    for (int position : ZigZag) {
        const int value = std::clamp((table[position] * 250 + 50) / 100, 1, 255);
        zigzag.push_back(static_cast<std::uint8_t>(value));
    }
    return zigzag;
}

int Word(const std::vector<std::uint8_t>& body, std::size_t at)
{
    return body[at] << 8 | body[at + 1];
}

} // namespace

void ExpectFrameLayout(const std::vector<std::uint8_t>& file, int width, int height)
{
    JpegLayout layout;
    ASSERT_NO_THROW(layout = ParseJpeg(file));
    const auto& segments = layout.Segments;
    ASSERT_GE(segments.size(), 4u);
    EXPECT_EQ(segments.front().Marker, 0xD8);
    EXPECT_EQ(segments.back().Marker, 0xD9);
    EXPECT_EQ(layout.BytesAfterEoi, 0u) << "bytes after EOI";

    // JFIF right after SOI: version, density unit 0, densities 1 and 1, no thumbnail.
    ASSERT_EQ(segments[1].Marker, 0xE0);
    const std::vector<std::uint8_t>& jfif = segments[1].Body;
    ASSERT_EQ(jfif.size(), 14u);
    EXPECT_EQ(std::string(jfif.begin(), jfif.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(jfif[5], 1);
    EXPECT_EQ(jfif[7], 0) << "density unit";
    EXPECT_EQ(Word(jfif, 8), 1);
    EXPECT_EQ(Word(jfif, 10), 1);
    EXPECT_EQ(jfif[12], 0);
    EXPECT_EQ(jfif[13], 0);

    std::map<int, std::vector<std::uint8_t>> quantisation;
    std::map<int, HuffmanTable> huffman;
    int frames = 0, scans = 0;
    bool frameBeforeScan = false;
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        const JpegSegment& segment = segments[i];
        const std::vector<std::uint8_t>& body = segment.Body;
        switch (segment.Marker) {
        case 0xE0:
            EXPECT_EQ(i, 1u) << "a second APP0";
            break;
        case 0xDB:  // DQT: 8-bit tables of 64 entries
            for (std::size_t at = 0; at + 65 <= body.size(); at += 65) {
                EXPECT_EQ(body[at] >> 4, 0) << "16-bit quantisation table";
                quantisation[body[at] & 0x0f].assign(body.begin() + static_cast<long>(at + 1),
                                                     body.begin() + static_cast<long>(at + 65));
            }
            EXPECT_EQ(body.size() % 65, 0u);
            break;
        case 0xC4:  // DHT
            for (std::size_t at = 0; at < body.size();) {
                HuffmanTable table;
                ASSERT_LE(at + 17, body.size());
                table.Bits.assign(body.begin() + static_cast<long>(at + 1), body.begin() + static_cast<long>(at + 17));
                std::size_t count = 0;
                for (auto bits : table.Bits)
                    count += bits;
                ASSERT_LE(at + 17 + count, body.size());
                table.Values.assign(body.begin() + static_cast<long>(at + 17),
                                    body.begin() + static_cast<long>(at + 17 + count));
                huffman[body[at]] = table;
                at += 17 + count;
            }
            break;
        case 0xC0: {  // baseline SOF0
            ++frames;
            frameBeforeScan = scans == 0;
            ASSERT_EQ(body.size(), 15u);
            EXPECT_EQ(body[0], 8) << "sample precision";
            EXPECT_EQ(Word(body, 1), height);
            EXPECT_EQ(Word(body, 3), width);
            EXPECT_EQ(body[5], 3) << "components";
            const std::uint8_t components[9] = {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
            for (int c = 0; c < 9; ++c)
                EXPECT_EQ(body[6 + c], components[c]) << "component byte " << c;
            break;
        }
        case 0xDA: {  // SOS
            ++scans;
            ASSERT_EQ(body.size(), 10u);
            // three components with their tables, spectral selection 0..63, no approximation
            const std::uint8_t expected[10] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
            for (int b = 0; b < 10; ++b)
                EXPECT_EQ(body[b], expected[b]) << "scan header byte " << b;
            break;
        }
        default:
            ADD_FAILURE() << "unexpected marker 0xFF" << std::hex << int(segment.Marker) << " (DRI is 0xFFDD)";
        }
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(frameBeforeScan);

    ASSERT_EQ(quantisation.size(), 2u);
    EXPECT_EQ(quantisation[0], ScaledForQuality20(AnnexKLuminance));
    EXPECT_EQ(quantisation[1], ScaledForQuality20(AnnexKChrominance));
    EXPECT_EQ(quantisation[0][0], 40);  // 16 at quality 20

    // The standard tables of Annex K.3: the DC ones and the AC code-length counts in full, the
    // AC values against libjpeg's own copy, which is what "not optimised" means.
    ASSERT_EQ(huffman.size(), 4u);
    const HuffmanTable dcLuminance{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    const HuffmanTable dcChrominance{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(huffman[0x00], dcLuminance);
    EXPECT_EQ(huffman[0x01], dcChrominance);
    EXPECT_EQ(huffman[0x10].Bits, (std::vector<std::uint8_t>{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}));
    EXPECT_EQ(huffman[0x11].Bits, (std::vector<std::uint8_t>{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));
    EXPECT_EQ(huffman[0x10].Values.size(), 162u);
    EXPECT_EQ(huffman[0x11].Values.size(), 162u);
    const std::map<int, HuffmanTable> standard = LibraryDefaultHuffmanTables();
    for (const auto& [key, table] : standard)
        EXPECT_EQ(huffman[key], table) << "Huffman table class/index 0x" << std::hex << key;
}

void ExpectPictureNear(const SamplePicture& picture, const CaptureBitmap& expected, int tolerance, SkippedArea skipped)
{
    ASSERT_EQ(picture.Width, expected.Width);
    ASSERT_EQ(picture.Height, expected.Height);
    ASSERT_EQ(picture.Components, 3);
    int wrong = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            if (x >= skipped.Left && x < skipped.Right && y >= skipped.Top && y < skipped.Bottom)
                continue;
            const std::uint8_t* decoded = picture.Pixels.data() + (static_cast<std::size_t>(y) * picture.Width + x) * 3;
            const std::uint8_t* original = expected.Pixels + y * expected.Stride + x * 4;
            for (int c = 0; c < 3; ++c) {
                const int difference = std::abs(decoded[c] - original[2 - c]);
                if (difference > tolerance && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << "RGB"[c] << ": decoded "
                                  << int(decoded[c]) << ", original " << int(original[2 - c]);
            }
        }
    EXPECT_EQ(wrong, 0) << "channel values beyond JPEG's error";
}
