// The screen source under a private Xvfb: the primary monitor's pixels, the cursor on top with
// its hotspot on the pointer, and one shared segment kept across frames. Other depths and the
// fallback without MIT-SHM are in ServerConfigurationTest.
#include "x11/ScreenSource.h"

#include "DisplayFixture.h"

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

class ScreenSourceTest : public DisplayTest {};

TEST_F(ScreenSourceTest, GrabsThePrimaryMonitorPixelForPixelWithTheCursorAtItsHotspot)
{
    const TestCursorShape cursor = TestCursor();
    Client().SetRootCursor(cursor);
    ScreenSource source(Server().DisplayName().c_str());
    struct Case {
        const char* name;
        int x, y;
    };
    // Inside; cut off at the right, at the bottom, in the bottom-right corner; and at the
    // top-left corner, where the hotspot's offset puts the image partly outside.
    const Case cases[] = {{"inside", 200, 150},
                          {"right edge", ScreenWidth - 4, 100},
                          {"bottom edge", 320, ScreenHeight - 3},
                          {"bottom-right corner", ScreenWidth - 1, ScreenHeight - 1},
                          {"top-left corner", 0, 0}};
    // Without a primary output the only monitor, the output's own, counts though nothing marks it;
    // then with the output primary, which marks it.
    for (bool primary : {false, true}) {
        if (primary)
            Server().RunClient({"xrandr", "--output", "screen", "--primary"});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (primary ? ", primary output set" : ", no primary output"));
            Client().WarpPointer(c.x, c.y);
            CaptureBitmap bitmap;
            source.Grab(bitmap);
            ExpectedFrame expected = ExpectedFrame::Cells(Client(), ScreenWidth, ScreenHeight);
            expected.DrawCursor(cursor, c.x, c.y);
            ExpectSameFrame(bitmap, expected);
        }
    }
}

TEST_F(ScreenSourceTest, DescribesTheDisplayByItsName)
{
    EXPECT_EQ(ScreenSource::Description(Server().DisplayName().c_str()),
              "the primary monitor of the X screen " + Server().DisplayName() + " (through xcb, with the pointer)");
}

TEST_F(ScreenSourceTest, DrawsNoCursorWhenThePointerImageIsEmpty)
{
    TestCursorShape invisible = TestCursor();
    invisible.MaskWidth = 0;
    invisible.MaskHeight = 0;
    Client().SetRootCursor(invisible);
    Client().WarpPointer(100, 100);
    ScreenSource source(Server().DisplayName().c_str());
    CaptureBitmap bitmap;
    source.Grab(bitmap);
    ExpectSameFrame(bitmap, ExpectedFrame::Cells(Client(), ScreenWidth, ScreenHeight));
}

TEST_F(ScreenSourceTest, TakesTheMonitorsSizeAnewAtEveryGrab)
{
    TestCursorShape invisible = TestCursor();
    invisible.MaskWidth = 0;
    Client().SetRootCursor(invisible);
    ScreenSource source(Server().DisplayName().c_str());
    CaptureBitmap bitmap;
    source.Grab(bitmap);
    EXPECT_EQ(bitmap.Width, ScreenWidth);
    EXPECT_EQ(bitmap.Height, ScreenHeight);

    Server().RunClient({"xrandr", "--newmode", "small", "0", "320", "0", "0", "0", "200", "0", "0", "0"});
    Server().RunClient({"xrandr", "--addmode", "screen", "small"});
    const std::string fullSize = std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight);
    struct Step {
        const char* name;
        std::vector<std::string> xrandr;
        int width, height;
    };
    const Step steps[] = {
        {"smaller mode", {"xrandr", "--output", "screen", "--mode", "small"}, 320, 200},
        // The root keeps its full size, the monitor is what its CRTC shows.
        {"monitor smaller than the root", {"xrandr", "--fb", fullSize, "--output", "screen", "--mode", "small"}, 320, 200},
        {"back to full size", {"xrandr", "--output", "screen", "--mode", fullSize}, ScreenWidth, ScreenHeight},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Server().RunClient(step.xrandr);
        DrawCells(Client(), ScreenWidth, ScreenHeight);  // a resized root comes back blank
        source.Grab(bitmap);
        ExpectSameFrame(bitmap, ExpectedFrame::Cells(Client(), step.width, step.height));
    }
}

// The SysV segments this process created, from the kernel's table.
int SegmentsOfThisProcess()
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, creator;
        fields >> key >> id >> perms >> size >> creator;
        if (creator == getpid())
            ++count;
    }
    return count;
}

TEST_F(ScreenSourceTest, KeepsOneSharedSegmentAcrossFramesAndReleasesItAtTheEnd)
{
    ASSERT_EQ(SegmentsOfThisProcess(), 0);
    {
        ScreenSource source(Server().DisplayName().c_str());
        CaptureBitmap first;
        source.Grab(first);
        for (int frame = 0; frame < 3; ++frame) {
            CaptureBitmap next;
            source.Grab(next);
            EXPECT_EQ(next.Pixels, first.Pixels) << "a new buffer for frame " << frame;
        }
        EXPECT_EQ(SegmentsOfThisProcess(), 1);
    }
    EXPECT_EQ(SegmentsOfThisProcess(), 0);
}

TEST(ScreenSourceWithoutDisplay, SaysTheCanvasDoesNotAllowDrawing)
{
    try {
        ScreenSource source("unix:59999");
        ADD_FAILURE() << "a source without a display";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Canvas does not allow drawing");
    }
}

} // namespace
