// The nearest-neighbour mapping and the decode straight into a scaled picture.
#include "Errors.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
#include "StretchedDecode.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <jerror.h>

#include <string>
#include <vector>

namespace {

// Checks the source pixel chosen for a target pixel, then the decode of a JPEG into an image of
// another size. The mapping is pinned first against worked numbers, because later tests use it to
// find the pixel they expect. Those tests decode the same bytes twice, once in full as a reference
// and once through DecodeStretched, and compare target pixels exactly. The last ones cover errors:
// one raised after the last row, one before the first, and a target of the wrong format.
TEST(NearestSource, IsTheFloorOfDestTimesSourceOverDestSize)
{
    struct Case {
        int dest, sourceSize, destSize, expected;
    };
    // The results round down: 4 * 1024 / 800 is 5.12 and gives 5, and 799 * 1024 / 800 is 1022.72
    // and gives 1022, so the last target pixel need not show the last source pixel.
    const Case cases[] = {
        {0, 1024, 800, 0},   {1, 1024, 800, 1},     {4, 1024, 800, 5},     {799, 1024, 800, 1022},
        {0, 400, 800, 0},    {1, 400, 800, 0},      {2, 400, 800, 1},      {799, 400, 800, 399},
        {2, 200, 600, 0},    {3, 200, 600, 1},      {599, 200, 600, 199},  {1, 1000, 800, 1},
        {3, 1000, 800, 3},   {4, 1000, 800, 5},     {799, 800, 800, 799},  {599, 16384, 600, 16356},
        {799, 16384, 800, 16363},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearestSource(c.dest, c.sourceSize, c.destSize), c.expected)
            << c.dest << " of " << c.destSize << " from " << c.sourceSize;
}

// Takes its own copy of the bytes, so a caller can still use its vector for the reference decode.
TJPEGImage Load(std::vector<std::uint8_t> bytes)
{
    TJPEGImage image;
    image.LoadFromStream(bytes);
    return image;
}

TEST(DecodeStretched, EveryTargetPixelIsItsNearestSourcePixel)
{
    // Odd sizes both ways: shrinking columns, enlarging rows by a non-integer factor.
    const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(101, 13, 3), 85);
    const SamplePicture reference = DecodeReference(file);
    QImage target(37, 50, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    DecodeStretched(Load(file), target);

    int mismatches = 0;
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x) {
            // The mapping is written out here instead of calling NearestSource, so this check
            // stands apart from it. The last row, 49 * 13 / 50, is 12, the bottom source row.
            const std::uint8_t* p = reference.Pixel(x * 101 / 37, y * 13 / 50);
            // qRgb gives alpha 255, so a pixel still at the transparent fill counts as a mismatch
            // even where the picture is black.
            mismatches += target.pixel(x, y) != qRgb(p[0], p[1], p[2]);
        }
    EXPECT_EQ(mismatches, 0);
}

// Shrinking passes over the rows no target row shows instead of decoding them. Every painted
// pixel must still be the one a full decode gives: the rows next to skipped ones depend on them
// through the smoothed 4:2:0 chroma, and a multi-scan file is decoded from a coefficient buffer.
struct ShrinkCase {
    const char* name;
    // A desktop picture is made without the components value, but the expected colour still
    // depends on it, so desktop cases must give 3.
    int width, height, components;
    bool progressive, desktop, truncated;
    int targetWidth, targetHeight;
};

class DecodeStretchedShrinking : public testing::TestWithParam<ShrinkCase> {};

TEST_P(DecodeStretchedShrinking, PaintsExactlyTheFullDecodesPixels)
{
    const ShrinkCase& c = GetParam();
    const SamplePicture picture =
        c.desktop ? MakeDesktopPicture(c.width, c.height) : MakeNoisyPicture(c.width, c.height, c.components);
    std::vector<std::uint8_t> file = EncodeJpeg(picture, c.desktop ? 20 : 75, c.progressive);
    // The cut comes before the reference decode, so both decoders meet the same missing data.
    if (c.truncated)
        file.resize(file.size() * 2 / 3);
    const SamplePicture reference = DecodeReference(file);
    QImage target(c.targetWidth, c.targetHeight, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    DecodeStretched(Load(file), target);

    int mismatches = 0;
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x) {
            const std::uint8_t* p = reference.Pixel(NearestSource(x, c.width, c.targetWidth),
                                                    NearestSource(y, c.height, c.targetHeight));
            // A one-component reference holds a single sample per pixel, which the target must
            // show as equal red, green and blue.
            const QRgb expected = c.components == 3 ? qRgb(p[0], p[1], p[2]) : qRgb(p[0], p[0], p[0]);
            // The count rises only on a mismatch and covers the whole target, while only the first
            // three are reported one by one.
            if (target.pixel(x, y) != expected && ++mismatches <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs from the full decode";
        }
    EXPECT_EQ(mismatches, 0);
}

// In the wholeBands cases shown rows lie further apart than a 16-row band. From 997 rows to 57,
// target rows 10 and 11 show source rows 174 and 192, so nothing in rows 176 to 191 is shown. The
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecodeStretchedShrinking,
    testing::Values(ShrinkCase{"desktop1920x1080", 1920, 1080, 3, false, true, false, 800, 600},
                    ShrinkCase{"noisy1920x1080", 1920, 1080, 3, false, false, false, 800, 600},
                    ShrinkCase{"noisy1024x768", 1024, 768, 3, false, false, false, 800, 600},
                    ShrinkCase{"noisy1000x200", 1000, 200, 3, false, false, false, 800, 600},
                    ShrinkCase{"odd1283x997", 1283, 997, 3, false, false, false, 800, 600},
                    ShrinkCase{"odd601x613", 601, 613, 3, false, false, false, 800, 600},
                    ShrinkCase{"wholeBands1283x997to57", 1283, 997, 3, false, false, false, 61, 57},
                    ShrinkCase{"wholeBands2560x1600to7", 2560, 1600, 3, false, false, false, 800, 7},
                    ShrinkCase{"gray1283x997", 1283, 997, 1, false, false, false, 800, 600},
                    ShrinkCase{"grayWholeBands1283x997", 1283, 997, 1, false, false, false, 61, 57},
                    ShrinkCase{"progressive1920x1080", 1920, 1080, 3, true, false, false, 800, 600},
                    ShrinkCase{"progressiveWholeBands1283x997", 1283, 997, 3, true, false, false, 61, 57},
                    ShrinkCase{"progressiveGray1283x997", 1283, 997, 1, true, false, false, 800, 600},
                    ShrinkCase{"truncated1920x1080", 1920, 1080, 3, false, false, true, 800, 600},
                    ShrinkCase{"truncatedWholeBands1283x997", 1283, 997, 3, false, false, true, 61, 57}),
    [](const auto& info) { return std::string(info.param.name); });

// Shrunk or not, the rows below the last shown one are passed over and the file is then read to
// its end, where a second scan in a single-scan file is an error; every row was painted first.
TEST(DecodeStretched, ReadsTheFileToItsEndAfterTheLastShownRow)
{
    const std::vector<std::uint8_t> file = EncodeJpeg(MakeNoisyPicture(300, 240, 3), 75);
    // The reference comes from the intact file, since the altered one ends in an error.
    const SamplePicture reference = DecodeReference(file);
    const TJPEGImage image = Load(WithSecondScanBeforeTheEnd(file));
    // One loaded image serves all four sizes, so a failed decode must leave it fit for the next.
    // At 7 x 3 the last shown row is 2 * 240 / 3 = 160, leaving 79 rows to pass over; at 300 x 240
    // none are left.
    for (const QSize size : {QSize(100, 50), QSize(300, 240), QSize(800, 600), QSize(7, 3)}) {
        QImage target(size, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        try {
            DecodeStretched(image, target);
            // This failure doesn't end the test, so the painted pixels are still compared.
            ADD_FAILURE() << "no error at the end of the file";
        } catch (const EJPEG& error) {
            EXPECT_EQ(error.Code(), JERR_EOI_EXPECTED);
        }
        int mismatches = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const std::uint8_t* p = reference.Pixel(NearestSource(x, 300, target.width()),
                                                        NearestSource(y, 240, target.height()));
                mismatches += target.pixel(x, y) != qRgb(p[0], p[1], p[2]);
            }
        EXPECT_EQ(mismatches, 0) << size.width() << " x " << size.height();
    }
}

TEST(DecodeStretched, FailureBeforeTheFirstRowLeavesTheTargetTransparent)
{
    const TJPEGImage image = Load(WithUndefinedQuantTable(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 85)));
    QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::red); // what the previous frame left
    EXPECT_THROW(DecodeStretched(image, target), EJPEG);
    // The red fill must be gone although no row was decoded, so the target has to be cleared
    // before the error leaves DecodeStretched.
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            ASSERT_EQ(target.pixel(x, y), 0u);
}

TEST(DecodeStretched, RefusesATargetOfAnotherFormat)
{
    QImage target(8, 8, QImage::Format_RGB888);
    // The JPEG itself is valid, so the target's format is the only cause, and it is reported as a
    // bad argument rather than as an EJPEG.
    EXPECT_THROW(DecodeStretched(Load(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 85)), target), std::invalid_argument);
}

} // namespace
