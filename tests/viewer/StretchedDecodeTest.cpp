// The nearest-neighbour mapping and the decode straight into a scaled picture.
#include "Errors.h"
#include "JpegSamples.h"
#include "StretchedDecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NearestSource, IsTheFloorOfDestTimesSourceOverDestSize)
{
    struct Case {
        int dest, sourceSize, destSize, expected;
    };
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
            const std::uint8_t* p = reference.Pixel(x * 101 / 37, y * 13 / 50);
            mismatches += target.pixel(x, y) != qRgb(p[0], p[1], p[2]);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(DecodeStretched, FailureBeforeTheFirstRowLeavesTheTargetUntouched)
{
    const TJPEGImage image = Load(WithUndefinedQuantTable(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 85)));
    QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    EXPECT_THROW(DecodeStretched(image, target), EJPEG);
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            ASSERT_EQ(target.pixel(x, y), 0u);
}

TEST(DecodeStretched, RefusesATargetOfAnotherFormat)
{
    QImage target(8, 8, QImage::Format_RGB888);
    EXPECT_THROW(DecodeStretched(Load(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 85)), target), std::invalid_argument);
}

} // namespace
