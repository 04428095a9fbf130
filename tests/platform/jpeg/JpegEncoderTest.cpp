// The frame encoder: one baseline JPEG file of quality 20 per bitmap, byte for byte the file that
// the plain R,G,B use of libjpeg gives.
#include "jpeg/JpegEncoder.h"

#include "Errors.h"
#include "JpegChecks.h"
#include "TestBitmaps.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr int Quality = 20;

TEST(JpegEncoder, GivesTheBytesOfThePlainRgbEncodingForEverySize)
{
    struct SizeCase {
        int width, height;
        std::size_t padding;
    };
    // 1x1; odd sizes that cut blocks and chroma blocks; a padded stride; a frame-sized one.
    const SizeCase cases[] = {{1, 1, 0}, {2, 1, 0}, {1, 17, 4}, {3, 5, 0}, {17, 9, 12}, {643, 479, 36}, {1920, 1080, 0}};
    JpegEncoder encoder(Quality);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        for (int content = 0; content < 2; ++content) {
            const OwnedBitmap bitmap = content == 0 ? MakeBitmap(c.width, c.height, c.padding, 3)
                                                    : MakeDesktopBitmap(c.width, c.height);
            std::vector<std::uint8_t> stream;
            encoder.Encode(bitmap.Bitmap, stream);
            // The B,G,R,X input is only taken because it changes no byte of the file.
            EXPECT_EQ(stream, EncodeRgbReference(bitmap.Bitmap, Quality)) << "content " << content;
            const SamplePicture picture = DecodeReference(stream, {.FancyUpsampling = false});
            EXPECT_EQ(picture.Width, c.width);
            EXPECT_EQ(picture.Height, c.height);
            EXPECT_EQ(picture.Components, 3);
        }
    }
}

TEST(JpegEncoder, WritesTheBaselineFileLayout)
{
    const OwnedBitmap bitmap = MakeDesktopBitmap(645, 363);
    JpegEncoder encoder(Quality);
    std::vector<std::uint8_t> stream;
    encoder.Encode(bitmap.Bitmap, stream);
    ExpectFrameLayout(stream, 645, 363);
}

TEST(JpegEncoder, KeepsTheColoursOfFlatAreas)
{
    // 16x16 cells of flat colour come back within JPEG's error at quality 20.
    OwnedBitmap bitmap = MakeBitmap(96, 48, 8, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 96; ++x) {
            std::uint8_t* pixel = bitmap.Storage.data() + y * bitmap.Bitmap.Stride + x * 4;
            const int cell = x / 16 + 6 * (y / 16);
            pixel[0] = static_cast<std::uint8_t>(cell * 13);       // blue
            pixel[1] = static_cast<std::uint8_t>(255 - cell * 7);  // green
            pixel[2] = static_cast<std::uint8_t>(cell * 41 % 256); // red
        }
    JpegEncoder encoder(Quality);
    std::vector<std::uint8_t> stream;
    encoder.Encode(bitmap.Bitmap, stream);
    const SamplePicture picture = DecodeReference(stream, {.FancyUpsampling = false});
    ExpectPictureNear(picture, bitmap.Bitmap, FlatCellTolerance);
}

TEST(JpegEncoder, GivesNoBytesForAnEmptyBitmap)
{
    const std::pair<int, int> sizes[] = {{0, 0}, {0, 7}, {7, 0}};
    JpegEncoder encoder(Quality);
    for (auto [width, height] : sizes) {
        CaptureBitmap bitmap;
        bitmap.Width = width;
        bitmap.Height = height;
        std::vector<std::uint8_t> stream{1, 2, 3};  // whatever was there goes
        EXPECT_NO_THROW(encoder.Encode(bitmap, stream));
        EXPECT_TRUE(stream.empty()) << width << "x" << height;
    }
}

TEST(JpegEncoder, RaisesTheLibrarysMessageCodeAndRecovers)
{
    // Wider than libjpeg takes: a fatal error inside jpeg_start_compress.
    const OwnedBitmap tooWide = MakeBitmap(70000, 1, 0, 5);
    const OwnedBitmap fine = MakeBitmap(33, 17, 0, 6);
    JpegEncoder encoder(Quality);
    std::vector<std::uint8_t> stream;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            encoder.Encode(tooWide.Bitmap, stream);
            ADD_FAILURE() << "no error for a 70000 pixel wide image";
        } catch (const EJPEG& error) {
            EXPECT_EQ(error.Code(), JERR_IMAGE_TOO_BIG);
            EXPECT_STREQ(error.what(), ("JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG)).c_str());
        }
        EXPECT_TRUE(stream.empty());
        // The encoder is whole again: the next frame is the right file.
        encoder.Encode(fine.Bitmap, stream);
        EXPECT_EQ(stream, EncodeRgbReference(fine.Bitmap, Quality));
    }
}

} // namespace
