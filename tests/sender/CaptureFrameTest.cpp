// One call of CaptureFrame under a private Xvfb: the primary monitor with the cursor drawn in,
// as one baseline JPEG file of quality 20 and nothing else.
#include "CaptureFrame.h"

#include "DisplayCapture.h"
#include "DisplayFixture.h"
#include "Errors.h"
#include "JpegChecks.h"
#include "TestBitmaps.h"

#include <algorithm>

namespace {

class CaptureFrameTest : public DisplayTest {};

// The area where JPEG's blocks around the cursor mix it with the cells: whole 16x16 chroma
// blocks touched by the cursor image.
SkippedArea AroundCursor(const TestCursorShape& shape, int pointerX, int pointerY)
{
    const int left = pointerX - shape.HotX;
    const int top = pointerY - shape.HotY;
    return SkippedArea{left / 16 * 16 - 16, top / 16 * 16 - 16, (left + shape.Width) / 16 * 16 + 32,
                       (top + shape.Height) / 16 * 16 + 32};
}

TEST_F(CaptureFrameTest, LeavesOneJpegOfTheScreenWithTheCursorInTheStream)
{
    const TestCursorShape cursor = TestCursor();
    Client().SetRootCursor(cursor);
    Client().WarpPointer(300, 200);

    FrameCapture capture(OpenDisplay(Server().DisplayName()));
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        CaptureBitmap bitmap;
        std::vector<std::uint8_t> stream;
        capture.CaptureFrame(bitmap, stream);

        ExpectFrameLayout(stream, ScreenWidth, ScreenHeight);
        // The bitmap holds the grabbed screen with the cursor; the file is its encoding.
        ExpectedFrame expected = ExpectedFrame::Cells(Client(), ScreenWidth, ScreenHeight);
        expected.DrawCursor(cursor, 300, 200);
        ExpectSameFrame(bitmap, expected);
        const SamplePicture picture = DecodeReference(stream, {.FancyUpsampling = false});
        ExpectPictureNear(picture, expected.Bitmap(), FlatCellTolerance, AroundCursor(cursor, 300, 200));
        // The cursor's two halves come through as red and blue.
        const std::uint8_t* red = picture.Pixels.data() + (200 * ScreenWidth + 296) * 3;
        const std::uint8_t* blue = picture.Pixels.data() + (200 * ScreenWidth + 306) * 3;
        EXPECT_GT(red[0], 170);
        EXPECT_LT(red[2], 90);
        EXPECT_GT(blue[2], 170);
        EXPECT_LT(blue[0], 90);
    }
}

TEST(CaptureFrameWithoutDisplay, StartsAndSaysAtEveryFrameThatTheCanvasDoesNotAllowDrawing)
{
    FrameCapture capture(OpenDisplay("unix:59999"));  // no server there: opening waits for the first frame
    for (int frame = 0; frame < 2; ++frame) {
        CaptureBitmap bitmap;
        std::vector<std::uint8_t> stream;
        try {
            capture.CaptureFrame(bitmap, stream);
            ADD_FAILURE() << "a frame without a display";
        } catch (const EClientError& error) {
            EXPECT_STREQ(error.what(), "Canvas does not allow drawing");
        }
        EXPECT_TRUE(stream.empty());
        EXPECT_EQ(bitmap.Pixels, nullptr);
    }
}

TEST(CaptureFrameOnALostDisplay, SaysTheCanvasDoesNotAllowDrawing)
{
    auto server = std::make_unique<XvfbServer>(320, 240, 24);
    const std::string display = server->DisplayName();
    FrameCapture capture(OpenDisplay(display));
    CaptureBitmap bitmap;
    std::vector<std::uint8_t> stream;
    capture.CaptureFrame(bitmap, stream);
    EXPECT_FALSE(stream.empty());

    server.reset();
    stream.clear();
    try {
        capture.CaptureFrame(bitmap, stream);
        ADD_FAILURE() << "a frame from a display that is gone";
    } catch (const EClientError& error) {
        EXPECT_STREQ(error.what(), "Canvas does not allow drawing");
    }
    EXPECT_TRUE(stream.empty());
}

} // namespace
