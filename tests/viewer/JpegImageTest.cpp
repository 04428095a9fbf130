// The JPEG picture (loading, header facts, size bounds, shared bytes) and the row decoder.
#include "Errors.h"
#include "JpegSamples.h"
#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

std::vector<std::uint8_t> SmallColourJpeg()
{
    return EncodeJpeg(MakeNoisyPicture(64, 48, 3), 75);
}

// Runs action, which must throw EJPEG, and returns its code.
template <typename Action>
int JpegErrorCode(Action action)
{
    try {
        action();
    } catch (const EJPEG& error) {
        EXPECT_EQ(std::string(error.what()), "JPEG error #" + std::to_string(error.Code()));
        return error.Code();
    }
    ADD_FAILURE() << "no EJPEG was thrown";
    return -1;
}

struct HeaderCase {
    const char* name;
    int width;
    int height;
    int components;
    bool progressive;
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderFacts : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderFacts, LoadReadsTheHeaderAndTakesTheBytes)
{
    const HeaderCase& c = GetParam();
    const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(c.width, c.height, c.components), 50, c.progressive);
    std::vector<std::uint8_t> stream = file;
    TJPEGImage image;
    image.LoadFromStream(stream);

    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    EXPECT_EQ(image.Grayscale(), c.components == 1);
    EXPECT_EQ(image.MultiScan(), c.progressive);
    EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), file.begin(), file.end()));
    EXPECT_TRUE(stream.empty()) << "the bytes are moved out, not copied";
}

INSTANTIATE_TEST_SUITE_P(Pictures, HeaderFacts,
                         testing::Values(HeaderCase{"colour", 37, 21, 3, false}, HeaderCase{"gray", 16, 99, 1, false},
                                         HeaderCase{"progressive", 120, 80, 3, true},
                                         HeaderCase{"progressive_gray", 33, 33, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegImage, FailedLoadLeavesPictureAndStreamAsTheyWere)
{
    TJPEGImage image;
    std::vector<std::uint8_t> good = SmallColourJpeg();
    const std::vector<std::uint8_t> goodCopy = good;
    image.LoadFromStream(good);

    for (std::vector<std::uint8_t> bad : {std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'J', 'P', 'E', 'G'},
                                          std::vector<std::uint8_t>(goodCopy.begin(), goodCopy.begin() + 2)}) {
        const std::vector<std::uint8_t> badCopy = bad;
        EXPECT_GT(JpegErrorCode([&] { image.LoadFromStream(bad); }), 0);
        EXPECT_EQ(bad, badCopy);
        EXPECT_EQ(image.Width(), 64);
        EXPECT_EQ(image.Height(), 48);
        EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), goodCopy.begin(), goodCopy.end()));
    }
}

TEST(JpegImage, GarbageIsNotAJpegFile)
{
    std::vector<std::uint8_t> garbage(100, 0x42);
    TJPEGImage image;
    EXPECT_EQ(JpegErrorCode([&] { image.LoadFromStream(garbage); }), JERR_NO_SOI);
}

TEST(JpegImage, ZeroBytesAreAcceptedUnparsedAndReplaceThePicture)
{
    TJPEGImage image;
    std::vector<std::uint8_t> good = SmallColourJpeg();
    image.LoadFromStream(good);
    std::vector<std::uint8_t> nothing;
    image.LoadFromStream(nothing);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
}

TEST(JpegImage, CopiesShareTheCompressedBytes)
{
    TJPEGImage image;
    std::vector<std::uint8_t> good = SmallColourJpeg();
    image.LoadFromStream(good);
    const TJPEGImage copy = image;
    EXPECT_EQ(copy.Bytes().data(), image.Bytes().data());
    EXPECT_EQ(copy.Bytes().size(), image.Bytes().size());
    EXPECT_EQ(copy.Width(), image.Width());
}

struct SizeCase {
    int width;
    int height;
    bool accepted;
};

TEST(JpegImage, DeclaredSizeBeyondTheBoundsIsRefused)
{
    // 8192 x 5461 x 3 bytes lies just under 128 MiB, 8192 x 5462 x 3 just over it.
    const SizeCase cases[] = {
        {16384, 1, true},     {16385, 1, false},   {1, 16384, true},     {1, 16385, false},
        {8192, 5461, true},   {8192, 5462, false}, {16384, 16384, false}, {65500, 65500, false},
    };
    const std::vector<std::uint8_t> file = SmallColourJpeg();
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<std::uint8_t> stream = WithDeclaredSize(file, c.width, c.height);
        const std::vector<std::uint8_t> streamCopy = stream;
        TJPEGImage image;
        if (c.accepted) {
            image.LoadFromStream(stream);
            EXPECT_EQ(image.Width(), c.width);
            EXPECT_EQ(image.Height(), c.height);
        } else {
            EXPECT_EQ(JpegErrorCode([&] { image.LoadFromStream(stream); }), JERR_IMAGE_TOO_BIG);
            EXPECT_EQ(stream, streamCopy);
            EXPECT_TRUE(image.Empty());
        }
    }
}

TJPEGImage Load(std::vector<std::uint8_t> bytes)
{
    TJPEGImage image;
    image.LoadFromStream(bytes);
    return image;
}

class DecoderRows : public testing::TestWithParam<HeaderCase> {};

TEST_P(DecoderRows, RowsEqualAFullLibjpegDecode)
{
    const HeaderCase& c = GetParam();
    const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(c.width, c.height, c.components), 80, c.progressive);
    const SamplePicture reference = DecodeReference(file);

    JpegDecoder decoder(Load(file));
    ASSERT_EQ(decoder.Width(), c.width);
    ASSERT_EQ(decoder.Height(), c.height);
    ASSERT_EQ(decoder.Components(), c.components);
    for (int y = 0; y < c.height; ++y) {
        ASSERT_EQ(decoder.NextRow(), y);
        const std::span<const std::uint8_t> row = decoder.ReadRow();
        const std::uint8_t* expected = reference.Pixel(0, y);
        ASSERT_TRUE(std::equal(row.begin(), row.end(), expected, expected + c.width * c.components)) << "row " << y;
    }
    EXPECT_THROW(decoder.ReadRow(), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecoderRows,
                         testing::Values(HeaderCase{"colour", 97, 61, 3, false}, HeaderCase{"gray", 40, 30, 1, false},
                                         HeaderCase{"progressive", 64, 64, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecoder, EmptyPictureFailsWithTheEmptyInputError)
{
    EXPECT_EQ(JpegErrorCode([] { JpegDecoder decoder{TJPEGImage{}}; }), 42);
    EXPECT_EQ(JERR_INPUT_EMPTY, 42);
}

TEST(JpegDecoder, UndefinedQuantisationTableFailsAfterAGoodHeader)
{
    const TJPEGImage image = Load(WithUndefinedQuantTable(SmallColourJpeg()));
    EXPECT_EQ(image.Width(), 64);
    EXPECT_EQ(JpegErrorCode([&] { JpegDecoder decoder{image}; }), JERR_NO_QUANT_TABLE);
}

// After any run of skipped rows, the next row read is the full decode's row, whether the run
// ends inside a band of rows decoded together or passes over whole bands.
TEST(JpegDecoder, RowsAfterSkippedOnesAreTheFullDecodesRows)
{
    const int skips[] = {0, 1, 2, 1, 7, 15, 16, 17, 33, 64, 3, 1};
    for (const bool progressive : {false, true})
        for (const int components : {3, 1}) {
            const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(203, 301, components), 75, progressive);
            const SamplePicture reference = DecodeReference(file);
            JpegDecoder decoder(Load(file));
            const std::size_t rowBytes = static_cast<std::size_t>(reference.Width) * components;
            for (const int skip : skips) {
                decoder.SkipRows(skip);
                const int y = decoder.NextRow();
                const std::span<const std::uint8_t> row = decoder.ReadRow();
                EXPECT_TRUE(std::equal(row.begin(), row.end(), reference.Pixel(0, y), reference.Pixel(0, y) + rowBytes))
                    << "row " << y << " after skipping " << skip << (progressive ? ", progressive" : "")
                    << ", components " << components;
            }
        }
}

TEST(JpegDecoder, SkippingPastTheLastRowStopsThere)
{
    JpegDecoder decoder(Load(SmallColourJpeg()));
    decoder.SkipRows(1000);
    EXPECT_EQ(decoder.NextRow(), decoder.Height());
    EXPECT_THROW(decoder.ReadRow(), std::logic_error);
}

TEST(JpegDecoder, TruncatedFileDecodesWithAGreyTail)
{
    std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(64, 64, 3), 80);
    file.resize(file.size() / 2);
    JpegDecoder decoder(Load(file));
    std::span<const std::uint8_t> row;
    for (int y = 0; y < decoder.Height(); ++y)
        row = decoder.ReadRow();
    for (std::uint8_t value : row)
        ASSERT_EQ(value, 128);
}

} // namespace
