// The pair as a person sees it, under a private X server: the real client sends its screen to the
// real client-server --view beside it, then watches the server's test pattern. The pictures of
// both windows are kept as screenshots, and checked to show what they should.

#include "ServerProcess.h"
#include "XWindows.h"
#include "XvfbServer.h"

#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace {

// Distinct colours in the rectangle: a frame of a screen has many, an empty tile one.
std::size_t ColoursIn(const QImage& image, const QRect& area)
{
    std::set<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// The count of the server's last status line: "frames received N complete", 0 before the first.
int FramesReceived(const std::string& output)
{
    const std::string label = "frames received ";
    const auto at = output.rfind(label);
    return at == std::string::npos ? 0 : std::stoi(output.substr(at + label.size()));
}

void Save(const QImage& image, const std::string& name)
{
    std::filesystem::create_directories(SCREENSHOT_FOLDER);
    const std::string path = std::string(SCREENSHOT_FOLDER) + "/" + name;
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    std::printf("screenshot: %s\n", path.c_str());
}

TEST(Screenshots, TheClientSendsToTheWatchingWindowAndThenShowsTheServersPattern)
{
    XvfbServer x(1800, 700, 24);
    const std::string& display = x.DisplayName();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    XConnection connection(display);

    // The client's fixed ports: the server on 5000, the client on 4000.
    ServerProcess server(ServerCommand({"--view", "--listen", "127.0.0.1", "--rate", "5"}));
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();
    const xcb_window_t watching = WindowTitled(display, "client-server");
    ASSERT_NE(watching, 0u) << server.Output();
    ServerProcess client({CLIENT_BINARY});
    const xcb_window_t main = WindowTitled(display, "Client");
    ASSERT_NE(main, 0u) << client.Output();
    const std::string mainId = std::to_string(main);
    OutputOn(display, "xdotool windowmove --sync " + mainId + " 0 0 windowmove --sync " +
                          std::to_string(watching) + " 835 0");

    // "Client To Server", the first mode: type the host, press Start.
    OutputOn(display, "xdotool windowfocus --sync " + mainId + " mousemove --window " + mainId +
                          " 348 642 click --repeat 3 1 type --delay 20 127.0.0.1");
    OutputOn(display, "xdotool mousemove --window " + mainId + " 644 640 click 1");
    ASSERT_TRUE(server.WaitForOutput("receiving frames from 127.0.0.1:4000", std::chrono::seconds(15)))
        << server.Output();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FramesReceived(server.Output()) >= 2; }, 20000)) << server.Output();
    QImage watched;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            watched = connection.Grab(watching);
            // The tile below its address line shows the client's wide screen between black bars.
            return watched.pixel(watched.width() / 2, 50) == qRgb(0, 0, 0) &&
                   ColoursIn(watched, QRect(40, 80, watched.width() - 80, watched.height() - 160)) > 50;
        },
        15000))
        << server.Output();
    Save(watched, "watching-window.png");

    // Stop, choose "Server To Client", Start: the server's pattern appears in the client.
    OutputOn(display, "xdotool mousemove --window " + mainId + " 764 640 click 1");
    ASSERT_TRUE(server.WaitForOutput("ended its session (ClientToServer-Clean)")) << server.Output();
    OutputOn(display, "xdotool mousemove --window " + mainId + " 504 642 click 1 sleep 0.5 key Down Return");
    OutputOn(display, "xdotool mousemove --window " + mainId + " 644 640 click 1");
    QImage shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = connection.Grab(main);
            return ColoursIn(shown, QRect(20, 20, 780, 580)) > 50;
        },
        15000))
        << server.Output();
    QTest::qWait(600); // a frame or two more, so the picture is not caught half painted
    shown = connection.Grab(main);
    Save(shown, "client-window.png");
    Save(connection.Grab(connection.Root()),
         "client-and-server.png");

    OutputOn(display, "xdotool mousemove --window " + mainId + " 764 640 click 1");
    connection.RequestClose(main);
    connection.RequestClose(watching);
    EXPECT_EQ(client.Wait(), 0) << client.Output();
    EXPECT_EQ(server.Wait(), 0) << server.Output();
}

} // namespace
