// client-server --view, the real binary under a private X server: frames from a loopback sender
// appear in its window; closing the window or SIGINT end it cleanly; without a display it refuses.

#include "LoopbackPeer.h"
#include "Packets.h"
#include "ServerProcess.h"
#include "ReferenceJpeg.h"
#include "XWindows.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

using namespace std::chrono_literals;

// The server's children see this display, through Qt's X11 platform.
void UseDisplay(const std::string& display)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void SendOneFrame(const LoopbackPeer& sender, std::uint16_t port, const std::vector<std::uint8_t>& jpeg)
{
    sender.SendClientFrame(port, jpeg);
}

bool IsRed(QRgb pixel)
{
    // The limits leave room for JPEG loss around the 230, 20, 20 that is sent. Black bars fail on
    // red, a white area on green and blue.
    return qRed(pixel) > 180 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

std::size_t FilesIn(const std::filesystem::path& folder)
{
    // A default-made directory_iterator is the end of any listing, so the distance is the number
    // of entries directly in the folder.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

class WatchProgram : public testing::Test {
protected:
    // Runs once x exists and before a test body starts its server, which inherits the environment
    // as it is at that moment.
    WatchProgram() { UseDisplay(x.DisplayName()); }

    XvfbServer x{1280, 1024, 24}; // room for the whole window
    // Must stay below x: members are built in this order and destroyed in reverse, so the
    // connection is gone before its X server.
    XConnection connection{x.DisplayName()};
    const std::uint16_t port = FreeUdpPort();
};

TEST_F(WatchProgram, ShowsTheFramesOfALoopbackSenderAlsoSavesThemAndClosingTheWindowEndsItAsSigintDoes)
{
    TempFolder saved;
    ServerProcess server(
        ServerCommand({"--view", "--listen", "127.0.0.1", "--port", std::to_string(port), "--save", saved.Path().string()}));
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();
    const xcb_window_t window = WindowTitled(x.DisplayName(), "client-server");
    ASSERT_NE(window, 0u) << "no window titled client-server\n" << server.Output();

    LoopbackPeer sender;
    const auto frame = SolidJpeg(320, 240, 230, 20, 20);
    QImage shot;
    const bool shown = QTest::qWaitFor(
        [&] {
            // Each poll sends the frame again and then grabs, so a grab that comes before the
            // frame is painted, or a lost datagram, only costs another round.
            SendOneFrame(sender, port, frame);
            shot = connection.Grab(window);
            return IsRed(shot.pixel(shot.width() / 2, shot.height() / 2));
        },
        15000);
    ASSERT_TRUE(shown) << "the frame never filled the window\n" << server.Output();
    // Scaled up to fill the window's height, with the aspect kept.
    EXPECT_TRUE(IsRed(shot.pixel(shot.width() / 2, shot.height() / 5)));
    EXPECT_FALSE(IsRed(shot.pixel(4, shot.height() / 2))) << "4:3 in a wider window leaves bars at the sides";
    // The number of frames sent depends on how many polls were needed, so only a lower bound
    // holds.
    EXPECT_GE(FilesIn(saved.Path()), 1u);

    connection.RequestClose(window);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    const std::string output = server.Output();
    // Needed before the comparison below: a missing text gives npos, the largest value, which
    // would pass as "later". A missing "receiving frames from" fails there by itself, as nothing
    // is greater than npos.
    EXPECT_NE(output.rfind("frames received "), std::string::npos);
    EXPECT_GT(output.rfind("frames received "), output.find("receiving frames from 127.0.0.1")) << output;
}

TEST_F(WatchProgram, ServesItsSourceWhileTheWindowIsOpenAndEndsCleanlyOnSigint)
{
    // Bound before the server starts, because its port goes into the server's command line.
    LoopbackPeer viewer;
    ServerProcess serving(ServerCommand({"--view", "--listen", "127.0.0.1", "--port", std::to_string(port),
                                         "--client-port", std::to_string(viewer.Port()), "--rate", "20", "--pause", "0"}));
    ASSERT_TRUE(serving.WaitForOutput("listening on")) << serving.Output();
    ASSERT_NE(WindowTitled(x.DisplayName(), "client-server"), 0u) << serving.Output();
    viewer.SendRecord(port, BuildControlPacket("ServerToClient-Start"));
    int datagrams = 0;
    // Ends at the twentieth datagram or at the first two seconds of silence, so a server that
    // sends nothing fails the count instead of hanging the test.
    while (datagrams < 20 && viewer.Receive(2s))
        ++datagrams;
    EXPECT_EQ(datagrams, 20) << "the server sends its pattern while its window is open\n" << serving.Output();

    EXPECT_EQ(serving.Interrupt(), 0) << serving.Output();
}

TEST(WatchProgramWithoutDisplay, FailsAtOnceWithAClearMessageAndStatus2)
{
    // Copied into a string, since the pointer getenv returns need not survive the unsetenv below.
    const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // UseDisplay changes this process for good, so a test that ran earlier may have left xcb here
    // for the child to inherit.
    unsetenv("QT_QPA_PLATFORM");
    ServerProcess server(ServerCommand({"--view", "--port", std::to_string(FreeUdpPort())}));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Wait(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(server.Output().find("--view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"),
              std::string::npos)
        << server.Output();
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
}

} // namespace
