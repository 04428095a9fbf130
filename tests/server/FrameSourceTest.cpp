/*
 * Checks the two sources a frame can come from: a drawn test pattern and a folder of JPEG files.
 * Both hand out one encoded frame per NextFrame call. The pattern also supplies the folder test
 * with real JPEG bytes, which come back unchanged.
 */
#include "Errors.h"
#include "Files.h"
#include "FolderFrames.h"
#include "TempFolder.h"
#include "TestPattern.h"
#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegImage.h"

#include <gtest/gtest.h>

namespace {

TEST(TestPatternSource, FramesAreJpegFilesOfTheChosenSizeAndEachDiffersFromTheLast)
{
    TestPattern pattern(320, 200);
    std::vector<std::uint8_t> previous;
    for (int i = 0; i < 3; ++i) {
        auto frame = pattern.NextFrame();
        const JpegHeader header = ReadJpegHeader(frame);
        EXPECT_EQ(header.Width, 320);
        EXPECT_EQ(header.Height, 200);
        // In the first round previous is empty, so the comparison says something only from the
        // second frame on.
        EXPECT_NE(frame, previous);
        // Decodes to the end without a fatal error.
        TJPEGImage image;
        // Loading works on a copy, so frame stays intact for the next round's comparison.
        auto copy = frame;
        image.LoadFromStream(copy);
        JpegDecoder decoder(image);
        while (decoder.NextRow() < decoder.Height())
            decoder.ReadRow();
        previous = std::move(frame);
    }
}

TEST(TestPatternSource, TheFrameNumberIsWrittenInMarksAlongTheBottom)
{
    TestPattern pattern(320, 200);
    const CaptureBitmap bitmap = pattern.Draw(0b101);
    // A mark is 320 / 40 = 8 pixels wide, and y = 200 - 16 + 4 = 188. Marks start 16 pixels apart,
    // so bits 0, 1 and 2 are sampled at x = 1, 17 and 33; the final + 1 picks the green byte of a
    // four-byte pixel.
    const int mark = 320 / 40;
    const int y = 200 - 2 * mark + mark / 2;
    const auto green = [&](int bit) { return bitmap.Pixels[static_cast<std::size_t>(y) * bitmap.Stride + static_cast<std::size_t>(bit * 2 * mark + 1) * 4 + 1]; };
    EXPECT_GT(green(0), 200);
    EXPECT_LT(green(1), 50);
    EXPECT_GT(green(2), 200);
}

TEST(FolderFramesSource, FilesGoOutInNameOrderOverAndOver)
{
    TempFolder temp;
    TestPattern pattern(64, 48);
    const auto a = pattern.NextFrame(), b = pattern.NextFrame();
    // Written in the reverse of name order, so that order of creation cannot pass for sorting.
    WriteBytes(temp / "2.JPEG", b);
    WriteBytes(temp / "1.jpg", a);
    WriteBytes(temp / "notes.txt", {'n', 'o'});
    FolderFrames frames(temp.Path());
    EXPECT_EQ(frames.NextFrame(), a);
    EXPECT_EQ(frames.NextFrame(), b);
    EXPECT_EQ(frames.NextFrame(), a);
    EXPECT_EQ(frames.Description(), "2 JPEG files from " + temp.Path().string());
}

TEST(FolderFramesSource, AFolderThatCannotServeSaysWhyBeforeAnythingIsSent)
{
    TempFolder temp;
    const auto message = [](const std::filesystem::path& folder) {
        try {
            FolderFrames frames(folder);
        } catch (const EClientError& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    // A find result of 0 means the message starts with this text. The order of the checks matters:
    // the next one needs the folder still empty, before broken.jpg is written.
    EXPECT_EQ(message(temp / "missing").find("Cannot read the folder"), 0u) << message(temp / "missing");
    EXPECT_EQ(message(temp.Path()), "The folder " + temp.Path().string() + " holds no .jpg or .jpeg file");
    WriteBytes(temp / "broken.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    EXPECT_EQ(message(temp.Path()).find((temp / "broken.jpg").string() + " is not a JPEG file a client can show (JPEG error #"), 0u)
        << message(temp.Path());
}

} // namespace
