// The primary monitor on servers with several monitors: RandR 1.5 monitors cut out of one Xvfb
// output, and outputs of Xorg's dummy driver, one monitor spanning two of them. Each row writes
// out the region it expects: what the capture takes, and what it would take on a server whose
// RandR knows outputs only (1.3, 1.4). The grab is compared pixel for pixel with the cells of that
// region, the pointer cut off at the monitor's edges; the frame byte for byte with the plain
// encoding of the same picture.
#include "CaptureFrame.h"
#include "x11/MonitorGeometry.h"
#include "x11/ScreenSource.h"

#include "DisplayFixture.h"
#include "TestBitmaps.h"
#include "XorgDummyServer.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

void PrintTo(const ScreenRect& rect, std::ostream* out)
{
    *out << rect.Width << "x" << rect.Height << "+" << rect.X << "+" << rect.Y;
}

namespace {

using Command = std::vector<std::string>;

enum class Server { Xvfb, XorgDummy };

struct Layout {
    const char* name;
    Server server;
    std::vector<Command> xrandr;  // after the server's own setup
    ScreenRect monitor;           // what the capture takes
    ScreenRect outputsOnly;       // what it takes where RandR has no monitors
};

// Xvfb: one output, "screen", showing the whole 3200x1080 root; no output is primary.
constexpr int XvfbWidth = 3200;
constexpr int XvfbHeight = 1080;
const Command LeftMonitor{"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"};
const Command RightMonitor{"xrandr", "--setmonitor", "right", "1280/338x1024/270+1920+0", "none"};
const Command RightMonitorPrimary{"xrandr", "--setmonitor", "*right", "1280/338x1024/270+1920+0", "none"};

// Xorg's dummy driver: DUMMY0 1600x1080+0+0, the primary output, and DUMMY1 1280x1024+1600+0,
// on a 2880x1080 root.
constexpr int DummyWidth = 2880;
constexpr int DummyHeight = 1080;
const std::vector<Command> DummyOutputs{
    {"xrandr", "--newmode", "1600x1080", "0", "1600", "0", "0", "0", "1080", "0", "0", "0"},
    {"xrandr", "--newmode", "1280x1024", "0", "1280", "0", "0", "0", "1024", "0", "0", "0"},
    {"xrandr", "--addmode", "DUMMY0", "1600x1080"},
    {"xrandr", "--addmode", "DUMMY1", "1280x1024"},
    {"xrandr", "--fb", "2880x1080", "--output", "DUMMY0", "--mode", "1600x1080", "--pos", "0x0", "--primary",
     "--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1600x0"},
};

const Layout Layouts[] = {
    {"TwoMonitorsInOneOutputTheSecondPrimary", Server::Xvfb, {LeftMonitor, RightMonitorPrimary},
     {1920, 0, 1280, 1024}, {0, 0, 3200, 1080}},
    // No monitor marked and no output primary: the first monitor the server lists, which is where
    // Qt puts its primary screen and so centres the window. The server lists them as they were
    // made, so the second row turns the first round.
    {"NoMonitorMarkedPrimaryTheFirstListed", Server::Xvfb, {LeftMonitor, RightMonitor},
     {0, 0, 1920, 1080}, {0, 0, 3200, 1080}},
    {"NoMonitorMarkedPrimaryTheFirstListedThoughNotAtTheOrigin", Server::Xvfb, {RightMonitor, LeftMonitor},
     {1920, 0, 1280, 1024}, {0, 0, 3200, 1080}},
    // A primary output marks no monitor that the user made: the one holding it counts, as for Qt.
    {"TheMonitorHoldingThePrimaryOutput", Server::Xvfb,
     {RightMonitor, LeftMonitor, {"xrandr", "--output", "screen", "--primary"}},
     {0, 0, 1920, 1080}, {0, 0, 3200, 1080}},
    {"AMonitorReachingPastTheRootIsCutAtItsEdge", Server::Xvfb,
     {{"xrandr", "--setmonitor", "*far", "800/211x600/159+3000+900", "none"}},
     {3000, 900, 200, 180}, {0, 0, 3200, 1080}},
    {"TwoOutputsTheSecondPrimary", Server::XorgDummy, {{"xrandr", "--output", "DUMMY1", "--primary"}},
     {1600, 0, 1280, 1024}, {1600, 0, 1280, 1024}},
    {"OneMonitorOverTwoOutputs", Server::XorgDummy,
     {{"xrandr", "--setmonitor", "*both", "2880/762x1080/286+0+0", "DUMMY0,DUMMY1"}},
     {0, 0, 2880, 1080}, {0, 0, 1600, 1080}},
};

class MonitorLayouts : public testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        const Layout& layout = GetParam();
        std::vector<Command> setup;
        if (layout.server == Server::Xvfb) {
            server_ = std::make_unique<XvfbServer>(XvfbWidth, XvfbHeight, 24);
            rootWidth_ = XvfbWidth;
            rootHeight_ = XvfbHeight;
        } else {
            // Xvfb has one output only (+xinerama keeps RandR to the first screen's), so a
            // monitor over two outputs needs another server.
            if (const std::string missing = XorgDummyServer::Unavailable(); !missing.empty())
                GTEST_SKIP() << "a layout of two outputs needs Xorg's dummy driver: " << missing;
            server_ = std::make_unique<XorgDummyServer>();
            setup = DummyOutputs;
            rootWidth_ = DummyWidth;
            rootHeight_ = DummyHeight;
        }
        setup.insert(setup.end(), layout.xrandr.begin(), layout.xrandr.end());
        for (const Command& command : setup)
            server_->RunClient(command);
        client_ = std::make_unique<XcbTestClient>(server_->DisplayName());
        DrawCells(*client_, rootWidth_, rootHeight_);
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XcbTestClient> client_;
    int rootWidth_ = 0;
    int rootHeight_ = 0;
};

TEST_P(MonitorLayouts, TheFramesShowThePrimaryMonitorWithThePointerCutAtItsEdges)
{
    const ScreenRect monitor = GetParam().monitor;
    const TestCursorShape cursor = TestCursor();
    client_->SetRootCursor(cursor);
    struct Pointer {
        const char* where;
        int x, y;
    };
    // Over the right edge and the bottom-left corner the image reaches past the monitor, onto its
    // neighbour or off the root; beside the monitor nothing of it is in the frame. (Xorg keeps the
    // pointer on what its CRTCs show, so no row sends it below a shorter output.)
    const Pointer pointers[] = {
        {"over the right edge", monitor.X + monitor.Width - 4, monitor.Y + monitor.Height / 2},
        {"over the bottom-left corner", monitor.X + 1, monitor.Y + monitor.Height - 3},
        {"beside the monitor", monitor.X > 0 ? monitor.X - 20 : monitor.X + monitor.Width + 20, monitor.Y + 100},
    };
    const std::string display = server_->DisplayName();
    FrameCapture capture([&display] { return std::make_unique<ScreenSource>(display.c_str()); });
    for (const Pointer& pointer : pointers) {
        if (pointer.x >= rootWidth_)
            continue;  // the monitor is as wide as the root: nothing lies beside it
        SCOPED_TRACE(pointer.where);
        client_->WarpPointer(pointer.x, pointer.y);
        CaptureBitmap bitmap;
        std::vector<std::uint8_t> stream;
        ASSERT_TRUE(capture.CaptureFrame(bitmap, stream));
        ExpectedFrame expected = ExpectedFrame::Cells(*client_, monitor.Width, monitor.Height, monitor.X, monitor.Y);
        expected.DrawCursor(cursor, pointer.x - monitor.X, pointer.y - monitor.Y);
        ExpectSameFrame(bitmap, expected);
        EXPECT_EQ(stream, EncodeRgbReference(expected.Bitmap(), FrameQuality)) << "not the plain encoding of the region";
    }
}

TEST_P(MonitorLayouts, ServersWithLessOfRandrFallBackToTheirOutputsThenToTheRoot)
{
    xcb_connection_t* connection = client_->Connection();
    ASSERT_EQ(QueryRandrLevel(connection), RandrLevel::Monitors);
    EXPECT_EQ(PrimaryMonitorRect(connection, client_->Root(), RandrLevel::Monitors), GetParam().monitor);
    EXPECT_EQ(PrimaryMonitorRect(connection, client_->Root(), RandrLevel::PrimaryOutput), GetParam().outputsOnly);
    EXPECT_EQ(PrimaryMonitorRect(connection, client_->Root(), RandrLevel::None), (ScreenRect{0, 0, rootWidth_, rootHeight_}));
}

INSTANTIATE_TEST_SUITE_P(Table, MonitorLayouts, testing::ValuesIn(Layouts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
