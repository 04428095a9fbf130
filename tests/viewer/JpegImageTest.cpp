// The JPEG picture (loading, header facts, size bounds, shared bytes) and the row decoder.
#include "Errors.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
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

// Tests below compare against the literal sizes 64 and 48, so a change of size here has to be made
// there too.
std::vector<std::uint8_t> SmallColourJpeg()
{
    return EncodeJpeg(MakeNoisyPicture(64, 48, 3), 75);
}

// Runs action, which must throw EJPEG, and returns its code.
template <typename Action>
int JpegErrorCode(Action action)
{
    // Only EJPEG is caught; another exception type leaves the helper and fails the calling test.
    try {
        action();
    } catch (const EJPEG& error) {
        // The message is checked along with the code, so each test that goes through here also
        // pins the text "JPEG error #" plus the number.
        EXPECT_EQ(std::string(error.what()), "JPEG error #" + std::to_string(error.Code()));
        return error.Code();
    }
    ADD_FAILURE() << "no EJPEG was thrown";
    // No code expected by the tests is negative, so a caller's own comparison fails as well.
    return -1;
}

// Shared by HeaderFacts and DecoderRows. The name becomes the suffix of the test's name, so it has
// to be unique within a suite and made of letters, digits and underscores.
struct HeaderCase {
    const char* name;
    int width;
    int height;
    int components;
    bool progressive;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderFacts : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderFacts, LoadReadsTheHeaderAndTakesTheBytes)
{
    const HeaderCase& c = GetParam();
    const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(c.width, c.height, c.components), 50, c.progressive);
    std::vector<std::uint8_t> stream = file;
    TJPEGImage image;
    image.LoadFromStream(stream);

    EXPECT_EQ(image.Header().Width, c.width);
    EXPECT_EQ(image.Header().Height, c.height);
    EXPECT_EQ(image.Header().Grayscale, c.components == 1);
    EXPECT_EQ(image.Header().MultiScan, c.progressive);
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
        EXPECT_EQ(image.Header().Width, 64);
        EXPECT_EQ(image.Header().Height, 48);
        EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), goodCopy.begin(), goodCopy.end()));
    }
}

// Borrowed bytes: the picture keeps a copy of its own, and a refused file leaves it as it was.
TEST(JpegImage, LoadFromBytesCopiesOnlyWhatParses)
{
    std::vector<std::uint8_t> borrowed = SmallColourJpeg();
    const std::vector<std::uint8_t> file = borrowed;
    TJPEGImage image;
    image.LoadFromBytes(borrowed);
    std::fill(borrowed.begin(), borrowed.end(), 0); // the lender reuses its buffer
    EXPECT_EQ(image.Header().Width, 64);
    EXPECT_EQ(image.Header().Height, 48);
    EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), file.begin(), file.end()));

    EXPECT_EQ(JpegErrorCode([&] { image.LoadFromBytes(borrowed); }), JERR_NO_SOI);
    EXPECT_EQ(image.Header().Width, 64);
    EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), file.begin(), file.end()));

    image.LoadFromBytes({});
    EXPECT_TRUE(image.Bytes().empty());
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
    EXPECT_TRUE(image.Bytes().empty());
    EXPECT_EQ(image.Header().Width, 0);
    EXPECT_EQ(image.Header().Height, 0);
}

TEST(JpegImage, CopiesShareTheCompressedBytes)
{
    TJPEGImage image;
    std::vector<std::uint8_t> good = SmallColourJpeg();
    image.LoadFromStream(good);
    const TJPEGImage copy = image;
    EXPECT_EQ(copy.Bytes().data(), image.Bytes().data());
    EXPECT_EQ(copy.Bytes().size(), image.Bytes().size());
    EXPECT_EQ(copy.Header().Width, image.Header().Width);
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
            EXPECT_EQ(image.Header().Width, c.width);
            EXPECT_EQ(image.Header().Height, c.height);
        } else {
            EXPECT_EQ(JpegErrorCode([&] { image.LoadFromStream(stream); }), JERR_IMAGE_TOO_BIG);
            EXPECT_EQ(stream, streamCopy);
            EXPECT_TRUE(image.Bytes().empty());
        }
    }
}

// The name goes into the trace of a failing case and is free text here, unlike the names of the
// parameterised tests.
struct CoefficientCase {
    const char* name;
    std::vector<std::uint8_t> file;
    bool accepted;
};

// A multi-scan file keeps every block of every component until its last scan: 128 bytes each.
// 1024 x 10920 at 4:4:4 needs 3 x 128 x 1365 blocks, just under 64 MiB, and 2048 x 10912 at
// 4:2:0 needs 682 bands of 16 rows of 768 blocks; one row more is over either way.
TEST(JpegImage, MultiScanFileBeyondTheCoefficientBoundIsRefused)
{
    const CoefficientCase cases[] = {
        {"progressive 4:4:4 8192 x 5461", ProgressiveBomb(8192, 5461, true), false},
        {"progressive 4:2:0 8192 x 5461", ProgressiveBomb(8192, 5461, false), false},
        {"progressive 4:4:4 1024 x 10920", ProgressiveBomb(1024, 10920, true), true},
        {"progressive 4:4:4 1024 x 10921", ProgressiveBomb(1024, 10921, true), false},
        {"progressive 4:2:0 2048 x 10912", ProgressiveBomb(2048, 10912, false), true},
        {"progressive 4:2:0 2048 x 10913", ProgressiveBomb(2048, 10913, false), false},
        {"baseline 4:2:0 8192 x 5461", WithDeclaredSize(SmallColourJpeg(), 8192, 5461), true},
    };
    for (const CoefficientCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> stream = c.file;
        TJPEGImage image;
        if (c.accepted) {
            image.LoadFromStream(stream);
            EXPECT_FALSE(image.Bytes().empty());
        } else {
            EXPECT_EQ(JpegErrorCode([&] { image.LoadFromStream(stream); }), JERR_IMAGE_TOO_BIG);
            EXPECT_EQ(stream, c.file);
            EXPECT_TRUE(image.Bytes().empty());
        }
    }
    EXPECT_LT(ProgressiveBomb(8192, 5461, true).size(), 1024u) << "a bomb is a small file";
}

// Takes the bytes by value, so LoadFromStream empties this local copy and callers can pass
// temporaries or keep their own vector.
TJPEGImage Load(std::vector<std::uint8_t> bytes)
{
    TJPEGImage image;
    image.LoadFromStream(bytes);
    return image;
}

class DecoderRows : public testing::TestWithParam<HeaderCase> {};

// NextRow names the row that the following ReadRow returns, and it is checked at each step.
// Reading past the last row is a misuse by the caller, so it gives std::logic_error and not EJPEG.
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
    // The constructor itself throws, before a row is asked for. The number is written out because
    // it ends up in the message text, and the next line ties it to libjpeg's constant.
    EXPECT_EQ(JpegErrorCode([] { JpegDecoder decoder{TJPEGImage{}}; }), 42);
    EXPECT_EQ(JERR_INPUT_EMPTY, 42);
}

TEST(JpegDecoder, UndefinedQuantisationTableFailsAfterAGoodHeader)
{
    const TJPEGImage image = Load(WithUndefinedQuantTable(SmallColourJpeg()));
    EXPECT_EQ(image.Header().Width, 64);
    EXPECT_EQ(JpegErrorCode([&] { JpegDecoder decoder{image}; }), JERR_NO_QUANT_TABLE);
}

// After any run of skipped rows, the next row read is the full decode's row, whether the run
// ends inside a band of rows decoded together or passes over whole bands.
TEST(JpegDecoder, RowsAfterSkippedOnesAreTheFullDecodesRows)
{
    // A row is read after each skip, so the rows compared are 0, 2, 5, 7, 15, 31, 48, 66, 100,
    // 165, 169 and 171. The picture needs more than 171 rows for this list; it has 301, and
    // neither 203 nor 301 is a multiple of 8, so blocks at the edges are only partly used.
    const int skips[] = {0, 1, 2, 1, 7, 15, 16, 17, 33, 64, 3, 1};
    for (const bool progressive : {false, true})
        for (const int components : {3, 1}) {
            const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(203, 301, components), 75, progressive);
            const SamplePicture reference = DecodeReference(file);
            JpegDecoder decoder(Load(file));
            const std::size_t rowBytes = static_cast<std::size_t>(reference.Width) * components;
            for (const int skip : skips) {
                decoder.SkipRows(skip);
                // Taken before ReadRow, which moves NextRow on by one.
                const int y = decoder.NextRow();
                const std::span<const std::uint8_t> row = decoder.ReadRow();
                EXPECT_TRUE(std::equal(row.begin(), row.end(), reference.Pixel(0, y), reference.Pixel(0, y) + rowBytes))
                    << "row " << y << " after skipping " << skip << (progressive ? ", progressive" : "")
                    << ", components " << components;
            }
        }
}

// A count beyond the 48 rows is cut short without an error; only the read that follows fails.
TEST(JpegDecoder, SkippingPastTheLastRowStopsThere)
{
    JpegDecoder decoder(Load(SmallColourJpeg()));
    decoder.SkipRows(1000);
    EXPECT_EQ(decoder.NextRow(), decoder.Height());
    EXPECT_THROW(decoder.ReadRow(), std::logic_error);
}

// Reads every row; the rows themselves are not looked at.
void DecodeAllRows(const TJPEGImage& image)
{
    // The constructor, ReadRow and Finish may each throw, and the tests that call this do not care
    // which one does.
    JpegDecoder decoder(image);
    while (decoder.NextRow() < decoder.Height())
        decoder.ReadRow();
    // Needed even after the last row: errors that lie between the picture data and the end of the
    // file show up only here.
    decoder.Finish();
}

TEST(JpegDecoder, DecodeStopsAfterFiveHundredScans)
{
    // The picture is tiny, 6 x 4 blocks in luma, so that the limit on the number of scans is met
    // before the one on work. The two give different codes, and JERR_BAD_PROGRESSION tells that
    // the scan count stopped it.
    const std::vector<std::uint8_t> progressive = EncodeJpeg(MakeNoisyPicture(48, 32, 3), 50, true);
    EXPECT_NO_THROW(DecodeAllRows(Load(WithScans(progressive, MaxJpegScans))));
    EXPECT_EQ(JpegErrorCode([&] { DecodeAllRows(Load(WithScans(progressive, MaxJpegScans + 1))); }),
              JERR_BAD_PROGRESSION);
}

// 640 x 528 at 4:4:4 has 5280 blocks per component. libjpeg's default scans over three
// components count 1007 units of work per block of one component: two DC scans over all three
// (41 units each), the luma bands 1-5 and 6-63 (45 and 98), and six scans of coefficients 1-63
// (103 each). Every copy of the last scan (luma 1-63) adds 103: 483 copies, 493 scans, stay
// within the bound, 494 scans pass it.
TEST(JpegDecoder, DecodeStopsAtTheScanWhoseWorkPassesTheBound)
{
    const std::vector<std::uint8_t> progressive = EncodeJpeg(MakeDesktopPicture(640, 528), 75, true, true);
    // Guards the numbers used below. The 10 default scans and 483 copies make 493 scans and 5280 x
    // 50756 = 267991680 units, one copy more makes 268535520, and the bound has to lie between
    // them. If it is changed, the test stops here and the scan counts have to be worked out again.
    ASSERT_LE(std::int64_t{5280} * (1007 + 103 * 483), MaxJpegScanWork);
    ASSERT_GT(std::int64_t{5280} * (1007 + 103 * 484), MaxJpegScanWork);
    EXPECT_NO_THROW(DecodeAllRows(Load(WithScans(progressive, 493))));
    EXPECT_EQ(JpegErrorCode([&] { DecodeAllRows(Load(WithScans(progressive, 494))); }), JERR_IMAGE_TOO_BIG);
    // The benchmark's dearest file: a few kilobytes whose 500 scans each pass over 174720 blocks.
    EXPECT_EQ(JpegErrorCode([&] { DecodeAllRows(Load(WithScans(ProgressiveBomb(1024, 10920, true), 500))); }),
              JERR_IMAGE_TOO_BIG);
}

// One pass over the largest picture the size bounds let through: 2737 x 16346 at 4:4:4 has
// 343 x 2044 blocks per component, the most of any size within them.
TEST(JpegDecoder, LargestSingleScanPictureIsWithinTheWorkBound)
{
    // The size needs 2737 x 16346 x 3 = 134217006 bytes, 722 short of 128 MiB. Both sides end just
    // past a multiple of 8 (2736 + 1 and 16344 + 2), so nearly empty blocks are added at the right
    // and bottom, which is what drives the block count up. Only 16 x 16 pixels are really encoded.
    const std::vector<std::uint8_t> file =
        WithDeclaredSize(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 20, false, true), 2737, 16346);
    JpegDecoder decoder(Load(file));
    // No row is read first, so Finish has to pass over the whole declared height.
    EXPECT_NO_THROW(decoder.Finish());
}

// fullChroma picks 4:4:4 over 4:2:0. transcoded makes the progressive file from a finished
// baseline one, as jpegtran does, instead of encoding it progressively from the pixels.
struct PhotoCase {
    const char* name;
    int components;
    bool fullChroma;
    bool transcoded;
};

void PrintTo(const PhotoCase& c, std::ostream* out) { *out << c.name; }

class OrdinaryPhotos : public testing::TestWithParam<PhotoCase> {};

// The work bound leaves every progressive photo of up to 3840 x 2160 as libjpeg's tools and
// ImageMagick write them decoded exactly as without it.
TEST_P(OrdinaryPhotos, Of4KDecodeAsWithoutTheWorkBound)
{
    const PhotoCase& c = GetParam();
    // MakeDesktopPicture draws in three components only, so the gray case uses the noisy picture.
    const SamplePicture picture =
        c.components == 3 ? MakeDesktopPicture(3840, 2160) : MakeNoisyPicture(3840, 2160, c.components);
    const std::vector<std::uint8_t> file = c.transcoded ? ToProgressive(EncodeJpeg(picture, 90, false, c.fullChroma))
                                                        : EncodeJpeg(picture, 92, true, c.fullChroma);
    // The reference decoder runs without the work bound, so a row that differs means the bound has
    // changed the picture.
    const SamplePicture reference = DecodeReference(file);

    JpegDecoder decoder(Load(file));
    ASSERT_EQ(decoder.Components(), c.components);
    int differing = 0;
    for (int y = 0; y < decoder.Height(); ++y) {
        const std::span<const std::uint8_t> row = decoder.ReadRow();
        const std::uint8_t* expected = reference.Pixel(0, y);
        // The count goes up only for a row that differs, because && stops before it otherwise. The
        // first three are named and the rest only counted, so a broken decode does not print 2160
        // failures.
        if (!std::equal(row.begin(), row.end(), expected, expected + row.size()) && ++differing <= 3)
            ADD_FAILURE() << "row " << y << " differs from the unbounded decode";
    }
    EXPECT_EQ(differing, 0);
    // The bound must not trip after the last row either, when the rest of the file is read.
    EXPECT_NO_THROW(decoder.Finish());
}

INSTANTIATE_TEST_SUITE_P(Pictures, OrdinaryPhotos,
                         testing::Values(PhotoCase{"cjpeg_progressive_420", 3, false, false},
                                         PhotoCase{"imagemagick_interlace_444", 3, true, false},
                                         PhotoCase{"gray_progressive", 1, false, false},
                                         PhotoCase{"jpegtran_progressive_420", 3, false, true},
                                         PhotoCase{"jpegtran_progressive_444", 3, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows come out complete and correct, so a caller that stopped after the last one would miss
// the error; it takes Finish to find it.
TEST(JpegDecoder, FinishReportsASecondScanThatOnlyTheEndReveals)
{
    const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(64, 48, 3), 75);
    const SamplePicture reference = DecodeReference(file);
    JpegDecoder decoder(Load(WithSecondScanBeforeTheEnd(file)));
    for (int y = 0; y < decoder.Height(); ++y) {
        const std::span<const std::uint8_t> row = decoder.ReadRow();
        // This form of std::equal takes its length from row alone, so the reference must have at
        // least as many samples in its row.
        ASSERT_TRUE(std::equal(row.begin(), row.end(), reference.Pixel(0, y))) << "row " << y;
    }
    EXPECT_EQ(JpegErrorCode([&] { decoder.Finish(); }), JERR_EOI_EXPECTED);
    // The frame view's tests expect this number in the text "JPEG error #35".
    EXPECT_EQ(JERR_EOI_EXPECTED, 35);
    // A Finish that threw still ends the decoder: asking for a row afterwards is a misuse, not
    // another JPEG error.
    EXPECT_THROW(decoder.ReadRow(), std::logic_error);
}

TEST(JpegDecoder, FinishPassesOverTheRowsLeftAndReadsToTheEnd)
{
    for (const bool progressive : {false, true})
        for (const int components : {3, 1}) {
            JpegDecoder decoder(Load(EncodeJpeg(MakeNoisyPicture(90, 70, components), 75, progressive)));
            // One row of the 70 is read, so Finish starts in the middle of a band with 69 rows
            // still to pass over.
            decoder.ReadRow();
            EXPECT_NO_THROW(decoder.Finish()) << progressive << components;
            EXPECT_EQ(decoder.NextRow(), decoder.Height());
            // Finish works once per decoder; a second call is refused as misuse even though the
            // first succeeded.
            EXPECT_THROW(decoder.Finish(), std::logic_error);
        }
}

// A smooth ramp shows the quantiser's work: levels missing from the palette are dithered from
// their neighbours, so no pixel is off by more than a level's step, yet many differ.
TEST(JpegDecoder, GrayIsQuantisedToAtMost236DitheredLevels)
{
    // Column x has the value x, so a row holds each of the 256 gray levels once and the levels
    // missing from the palette are sure to be asked for.
    SamplePicture ramp{256, 64, 1, std::vector<std::uint8_t>(256 * 64)};
    for (int y = 0; y < ramp.Height; ++y)
        for (int x = 0; x < ramp.Width; ++x)
            ramp.Pixels[static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x);
    const std::vector<std::uint8_t> file = EncodeJpeg(ramp, 95);

    // Quantising is switched off in the reference, so the difference from the decoder's rows is
    // the quantiser's work alone.
    const SamplePicture plain = DecodeReference(file, {.QuantiseGray = false});

    JpegDecoder decoder(Load(file));
    ASSERT_EQ(decoder.Components(), 1);
    std::vector<bool> used(256, false);
    int differing = 0;
    for (int y = 0; y < decoder.Height(); ++y) {
        const std::uint8_t* plainRow = plain.Pixel(0, y);
        const std::span<const std::uint8_t> row = decoder.ReadRow();
        for (int x = 0; x < 256; ++x) {
            used[row[static_cast<std::size_t>(x)]] = true;
            const int error = std::abs(row[static_cast<std::size_t>(x)] - plainRow[static_cast<std::size_t>(x)]);
            // Stops at the first pixel that is too far off, so the counts below are judged only
            // when the whole picture keeps to the limit.
            ASSERT_LE(error, 2) << "(" << x << ", " << y << ")";
            differing += error != 0;
        }
    }
    EXPECT_LE(std::count(used.begin(), used.end(), true), 236);
    // 16384 pixels / 20 = 819, so about one pixel in twenty has to differ. Without this a decoder
    // that did not dither could pass on a file that happened to use few levels.
    EXPECT_GT(differing, 256 * 64 / 20);
}

// Bands of 16 luma and 8 chroma rows (4:2:0); after five bands only the last three are kept.
TEST(JpegDecoder, PlaneRowsAreThoseOfTheKeptBandsOnly)
{
    // 160 rows make ten bands, so after five the picture is half decoded and row 80 is refused
    // because it is still to come, not because it is outside the picture.
    JpegDecoder decoder(Load(EncodeJpegSampled(MakeNoisyPicture(64, 160, 3), 75, 2, 2)), JpegDecoder::Output::Planes);
    for (int band = 0; band < 5; ++band)
        decoder.ReadBand();
    struct RowCase {
        int component, row;
        bool kept;
    };
    // Bands 2 to 4 are kept: luma rows 32 to 79 and chroma rows 16 to 39. The cases sit on both
    // sides of each end, followed by a negative row and component numbers just outside 0 to 2.
    const RowCase cases[] = {
        {0, 2 * 16 - 1, false}, {0, 2 * 16, true}, {0, 5 * 16 - 1, true}, {0, 5 * 16, false},
        {1, 2 * 8 - 1, false},  {2, 2 * 8, true},  {1, 5 * 8 - 1, true},  {2, 5 * 8, false},
        {0, -1, false},         {-1, 40, false},   {3, 40, false},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE("component " + std::to_string(c.component) + ", row " + std::to_string(c.row));
        // The chroma planes are half as wide as the 64 luma samples, since both directions are
        // sampled at 2 to 1.
        if (c.kept)
            EXPECT_EQ(decoder.PlaneRow(c.component, c.row).size(), c.component == 0 ? 64u : 32u);
        else
            EXPECT_THROW(decoder.PlaneRow(c.component, c.row), std::out_of_range);
    }
}

// Bands passed over keep no rows, nor do the bands read before them; the bands after come out
// as they do when every band is read, in a single-scan file and a progressive one.
TEST(JpegDecoder, BandsPassedOverAreNotKeptAndTheBandsAfterThemAreAsRead)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "single scan");
        const std::vector<std::uint8_t> file = EncodeJpegSampled(MakeNoisyPicture(64, 160, 3), 75, 2, 2, progressive);
        JpegDecoder every(Load(file), JpegDecoder::Output::Planes);
        JpegDecoder skipping(Load(file), JpegDecoder::Output::Planes);
        for (int band = 0; band < 5; ++band)
            every.ReadBand();
        skipping.ReadBand();
        skipping.SkipBands(2);
        skipping.ReadBand();
        skipping.ReadBand();
        ASSERT_EQ(skipping.BandsRead(), 5);
        for (int component = 0; component < 3; ++component) {
            const int bandRows = skipping.BandHeight(component);
            for (int row = 0; row < 3 * bandRows; ++row)
                EXPECT_THROW(skipping.PlaneRow(component, row), std::out_of_range) << component << ", " << row;
            for (int row = 3 * bandRows; row < 5 * bandRows; ++row) {
                const std::span<const std::uint8_t> read = every.PlaneRow(component, row);
                const std::span<const std::uint8_t> after = skipping.PlaneRow(component, row);
                EXPECT_TRUE(std::equal(read.begin(), read.end(), after.begin(), after.end())) << component << ", " << row;
            }
        }
        skipping.SkipBands(100);
        EXPECT_EQ(skipping.BandsRead(), skipping.BandCount());
        EXPECT_NO_THROW(skipping.Finish());
    }
}

// libjpeg treats a file that ends early as a warning, not an error, and fills the blocks it has no
// data for with mid-grey. The half that is kept includes the header, so loading succeeds too.
TEST(JpegDecoder, TruncatedFileDecodesWithAGreyTail)
{
    std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(64, 64, 3), 80);
    file.resize(file.size() / 2);
    JpegDecoder decoder(Load(file));
    std::span<const std::uint8_t> row;
    // Only the last row is kept for the check, because it lies well inside the part whose data was
    // cut off.
    for (int y = 0; y < decoder.Height(); ++y)
        row = decoder.ReadRow();
    for (std::uint8_t value : row)
        ASSERT_EQ(value, 128);
}

} // namespace
