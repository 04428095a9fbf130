// The screen source and CaptureFrame on X servers set up otherwise than the shared one: each row
// starts its own Xvfb. The grab is compared pixel for pixel, cursor included; the frame is checked
// for its layout and decoded against the cells.
#include "CaptureFrame.h"
#include "DisplayCapture.h"
#include "x11/ScreenSource.h"

#include "DisplayFixture.h"
#include "JpegChecks.h"
#include "TestBitmaps.h"

#include <string>
#include <vector>

namespace {

struct ServerConfiguration {
    const char* name;
    int depth;
    std::vector<std::string> arguments;
    const char* saidOnce; // what the source says once on stderr, nullptr: nothing asked of it
};

class ServerConfigurations : public testing::TestWithParam<ServerConfiguration> {};

TEST_P(ServerConfigurations, GrabAndFrameShowTheScreen)
{
    const ServerConfiguration& c = GetParam();
    XvfbServer server(ScreenWidth, ScreenHeight, c.depth, c.arguments);
    XcbTestClient client(server.DisplayName());
    ASSERT_EQ(client.RootDepth(), c.depth);
    DrawCells(client, ScreenWidth, ScreenHeight);
    const TestCursorShape cursor = TestCursor();
    client.SetRootCursor(cursor);
    client.WarpPointer(ScreenWidth - 2, 70); // the cursor cut off at the right edge

    testing::internal::CaptureStderr();
    {
        ScreenSource source(server.DisplayName().c_str());
        for (int frame = 0; frame < 2; ++frame) {
            CaptureBitmap bitmap;
            source.Grab(bitmap);
            ExpectedFrame expected = ExpectedFrame::Cells(client, ScreenWidth, ScreenHeight);
            expected.DrawCursor(cursor, ScreenWidth - 2, 70);
            ExpectSameFrame(bitmap, expected);
        }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.saidOnce != nullptr) {
        EXPECT_NE(said.find(c.saidOnce), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "said more than once: " << said;
    }

    // Without a cursor, so every cell is flat and the decoded frame can be held to the cells.
    TestCursorShape invisible = TestCursor();
    invisible.MaskWidth = 0;
    client.SetRootCursor(invisible);
    FrameCapture capture(OpenDisplay(server.DisplayName()));
    CaptureBitmap bitmap;
    std::vector<std::uint8_t> stream;
    capture.CaptureFrame(bitmap, stream);
    ExpectFrameLayout(stream, ScreenWidth, ScreenHeight);
    const ExpectedFrame expected = ExpectedFrame::Cells(client, ScreenWidth, ScreenHeight);
    ExpectPictureNear(DecodeReference(stream, {.FancyUpsampling = false}), expected.Bitmap(), FlatCellTolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerConfigurations,
                         testing::Values(ServerConfiguration{"WithoutSharedMemory", 24, {"-extension", "MIT-SHM"}, "MIT-SHM"},
                                         ServerConfiguration{"Depth16", 16, {}, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
