// The real main window against the real client-server over loopback, in both transfer modes.

#include "CaptureFrame.h"
#include "StandInCapture.h"
#include "ClientWindow.h"
#include "DisplayCapture.h"
#include "FrameView.h"
#include "LoopbackPeer.h"
#include "Pictures.h"
#include "RootPicture.h"
#include "ServerProcess.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The server keeps a copy of what it sends, so a shown frame can be traced byte for byte to one
// that left. The pixel comparison then covers the last step, from those bytes to the picture area.
TEST(LoopbackEndToEnd, ServerToClientShowsTheServersFramesStretchedAndStopEndsTheSending)
{
    TempFolder sent;
    // Both ports are chosen before either side runs, because the server must be told the client's
    // port and the window takes both from its environment.
    const std::uint16_t serverPort = FreeUdpPort(), clientPort = FreeUdpPort();
    ServerProcess server(ServerCommand({"--listen", "127.0.0.1", "--port", std::to_string(serverPort), "--client-port",
                                        std::to_string(clientPort), "--size", "640x480", "--rate", "10", "--pause", "1",
                                        "--keep-sent", sent.Path().string()}));
    // The click on Start sends its records once, over UDP. If they left before the server had
    // bound its port they would be lost, and no frame would come.
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();

    TForm1Environment environment;
    environment.localPort = clientPort;
    environment.serverPort = serverPort;
    ClientWindow client(std::move(environment));
    client.Start("127.0.0.1", tmServerToClient);
    // qWaitFor runs the event loop while it waits. A plain sleep would block the socket notifier
    // that hands datagrams to the window, and no frame would be shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.framesShown.size() >= 5; }, 15000))
        << "frames shown: " << client.framesShown.size() << "\n" << server.Output();

    // What the area shows now is the last frame it was given: frames arrive only through this
    // thread's event loop, which grab() does not run.
    const QImage area = client.form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(area.size(), QSize(ViewWidth, ViewHeight));
    const QImage expected = Stretched(Decode(client.framesShown.back()), ViewWidth, ViewHeight);
    EXPECT_LE(LargestDifference(area, expected), 2);

    const auto sentFrames = FramesIn(sent.Path());
    // Checked in this direction only: a frame that was sent but lost, or that had not been shown
    // yet, is no error.
    for (std::size_t i = 0; i < client.framesShown.size(); ++i)
        EXPECT_TRUE(sentFrames.contains(client.framesShown[i])) << "frame " << i << " shown was never sent";
    EXPECT_NE(client.framesShown.front(), client.framesShown.back());

    client.Stop();
    // The server's own report comes first, so that frames sent before it handled the Stop are not
    // taken for later ones.
    ASSERT_TRUE(server.WaitForOutput("stopped sending to 127.0.0.1 (ServerToClient-Stop)")) << server.Output();
    // The client has let go of its port; whatever reaches it now was sent after the Stop.
    LoopbackPeer listener("127.0.0.1", clientPort);
    EXPECT_FALSE(listener.Receive(700ms)) << "the server goes on sending after Stop";
    EXPECT_TRUE(client.errors->shown.empty());
    EXPECT_EQ(server.Terminate(), 0);
}

// Blocks of distinct colours, large enough that JPEG at quality 20 keeps their colour.
Rgb8 Blocks(int x, int y)
{
    // On a 640x480 screen columns run from 0 to 7 and rows from 0 to 5. The point 600,440 lies in
    // column 7, row 5, which gives red 252, green 200 and, as 12 is even, blue 200. A ninth column
    // would give 288 and wrap to 32.
    const int column = x / 80, row = y / 80;
    return {static_cast<std::uint8_t>(column * 36), static_cast<std::uint8_t>(row * 40),
            static_cast<std::uint8_t>((column + row) % 2 == 0 ? 200 : 40)};
}

TEST(LoopbackEndToEnd, ClientToServerTheServerWritesTheClientsFramesWhichShowItsScreen)
{
    XvfbServer display(640, 480, 24);
    PaintRoot(display.DisplayName(), Blocks);
    TempFolder saved;
    const std::uint16_t serverPort = FreeUdpPort(), clientPort = FreeUdpPort();
    ServerProcess server(ServerCommand({"--listen", "127.0.0.1", "--port", std::to_string(serverPort), "--save",
                                        saved.Path().string()}));
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();

    std::vector<std::vector<std::uint8_t>> captured;
    auto capture = std::make_shared<FrameCapture>(OpenDisplay(display.DisplayName()));
    TForm1Environment environment;
    environment.localPort = clientPort;
    environment.serverPort = serverPort;
    environment.capture = std::make_shared<StandInCapture>([&captured, capture](CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream) {
        const bool grabbed = capture->CaptureFrame(bitmap, stream);
        captured.push_back(stream);
        return grabbed;
    });
    ClientWindow client(std::move(environment));
    client.Start("127.0.0.1", tmClientToServer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountFrameFiles(saved.Path()) >= 2; }, 15000)) << server.Output();
    client.Stop();
    ASSERT_TRUE(server.WaitForOutput("ended its session (ClientToServer-Clean)")) << server.Output();
    EXPECT_TRUE(client.errors->shown.empty()) << client.errors->shown.front();

    const std::set<std::vector<std::uint8_t>> sentFrames(captured.begin(), captured.end());
    for (const auto& frame : FramesIn(saved.Path())) {
        EXPECT_TRUE(sentFrames.contains(frame)) << "the server wrote a frame the client never sent";
        const QImage picture = Decode(frame);
        ASSERT_EQ(picture.size(), QSize(640, 480));
        // Each block's middle, away from its edges (where JPEG rings) and from the pointer.
        for (int y = 40; y < 480; y += 80)
            for (int x = 40; x < 640; x += 80) {
                const Rgb8 want = Blocks(x, y);
                const QRgb got = picture.pixel(x, y);
                EXPECT_NEAR(qRed(got), want.R, 24) << "at " << x << "," << y;
                EXPECT_NEAR(qGreen(got), want.G, 24) << "at " << x << "," << y;
                EXPECT_NEAR(qBlue(got), want.B, 24) << "at " << x << "," << y;
            }
    }
    EXPECT_EQ(server.Terminate(), 0);
}

} // namespace
