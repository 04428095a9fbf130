// Conversion of the screen's TrueColor pixels of any size into B,G,R,X.
#include "x11/PixelConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct ConversionCase {
    const char* name;
    PixelLayout layout;
    std::vector<std::uint8_t> pixelBytes;   // two pixels, as the server sends them
    std::array<std::uint8_t, 8> expected;   // the two pixels as B,G,R,X
};

TEST(PixelConversion, ReadsEveryTrueColorPixelSizeAsEightBitsAChannel)
{
    const ConversionCase cases[] = {
        {"16 bpp 5-6-5, least significant byte first", {16, false, 0xf800, 0x07e0, 0x001f},
         {0x00, 0xf8, 0x1f, 0x04},  // 0xf800 pure red; 0x041f: green 0x20 of 63, blue full
         {0, 0, 255, 0, 255, 130, 0, 0}},
        {"16 bpp 5-6-5, most significant byte first", {16, true, 0xf800, 0x07e0, 0x001f},
         {0xf8, 0x00, 0x04, 0x1f},
         {0, 0, 255, 0, 255, 130, 0, 0}},
        {"15 bits in 16, 5-5-5", {16, false, 0x7c00, 0x03e0, 0x001f},
         {0x00, 0x7c, 0x10, 0x42},  // 0x7c00 red; 0x4210: 16 of 31 in each channel
         {0, 0, 255, 0, 132, 132, 132, 0}},
        {"24 bpp packed", {24, false, 0xff0000, 0x00ff00, 0x0000ff},
         {0x01, 0x02, 0x03, 0xaa, 0xbb, 0xcc},
         {0x01, 0x02, 0x03, 0, 0xaa, 0xbb, 0xcc, 0}},
        {"32 bpp with red in the low byte", {32, false, 0x0000ff, 0x00ff00, 0xff0000},
         {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00},
         {0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0}},
        {"32 bpp most significant byte first", {32, true, 0xff0000, 0x00ff00, 0x0000ff},
         {0x00, 0x11, 0x22, 0x33, 0xff, 0x44, 0x55, 0x66},
         {0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0}},
        {"30 bits, 10 a channel", {32, false, 0x3ff00000, 0x000ffc00, 0x000003ff},
         // red 0x3ff, green 0x200, blue 0x004 -> 255, 128, 1
         {0x04, 0x00, 0xf8, 0x3f, 0x00, 0x00, 0x00, 0x00},
         {1, 128, 255, 0, 0, 0, 0, 0}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsBgrx(c.layout));
        const PixelConverter converter(c.layout);
        // Two rows: the second one the same pixels, the source rows padded.
        const std::size_t sourceStride = c.pixelBytes.size() + 3;
        std::vector<std::uint8_t> source(sourceStride * 2, 0xee);
        std::copy(c.pixelBytes.begin(), c.pixelBytes.end(), source.begin());
        std::copy(c.pixelBytes.begin(), c.pixelBytes.end(), source.begin() + static_cast<long>(sourceStride));
        std::vector<std::uint8_t> target(16, 0x77);
        converter.Convert(source.data(), sourceStride, 2, 2, target.data(), 8);
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(target[row * 8 + i], c.expected[i]) << "row " << row << " byte " << i;
    }
}

TEST(PixelConversion, KnowsTheLayoutThatNeedsNoConversion)
{
    EXPECT_TRUE(IsBgrx(PixelLayout{32, false, 0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_FALSE(IsBgrx(PixelLayout{32, true, 0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_FALSE(IsBgrx(PixelLayout{24, false, 0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_THROW(PixelConverter(PixelLayout{12, false, 0xf00, 0x0f0, 0x00f}), std::invalid_argument);
}

TEST(PixelConversion, ZPixmapRowsArePaddedToTheScanlinePad)
{
    EXPECT_EQ(ZPixmapStride(1920, 32, 32), 7680u);
    EXPECT_EQ(ZPixmapStride(3, 16, 32), 8u);
    EXPECT_EQ(ZPixmapStride(5, 24, 32), 16u);
    EXPECT_EQ(ZPixmapStride(5, 24, 8), 15u);
    EXPECT_EQ(ZPixmapStride(0, 32, 32), 0u);
}

} // namespace
