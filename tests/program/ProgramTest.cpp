// Runs the real program under a private X server and uses it as a person would: the window
// appears, the host is typed, Start and Stop are clicked, and the window is closed.

#include "ChildProcess.h"
#include "Datagrams.h"
#include "DisplayEnvironment.h"
#include "Files.h"
#include "FormPanel.h"
#include "LoopbackPeer.h"
#include "StretchedReference.h"
#include "XWindows.h"
#include "XcbTestClient.h"
#include "XvfbServer.h"
#include "jpeg/JpegDecoder.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The exit status once it has exited within the time, or -1.
int WaitForExit(ChildProcess& child, std::chrono::milliseconds within)
{
    const std::optional<int> status = child.WaitFor(within);
    return status ? ExitCode(*status).value_or(-1) : -1;
}

// The client under a display, with these words after its name on the command line.
class ClientProcess : public ChildProcess {
public:
    explicit ClientProcess(const std::string& display, const std::vector<std::string>& arguments = {})
        : ChildProcess(Command(arguments), {.environment = DisplayEnvironment(display, true)})
    {
    }

private:
    static std::vector<std::string> Command(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{CLIENT_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
};

TEST(Program, SendsTheScreenToALoopbackServerAsAPersonWouldUseIt)
{
    XvfbServer x(1280, 1024, 24);
    const std::string& display = x.DisplayName();
    LoopbackPeer server("127.0.0.1", ServerPort);
    ClientProcess client(display);

    const std::string found = OutputOn(display, "xdotool search --sync --onlyvisible --name '^Client$'");
    ASSERT_FALSE(found.empty()) << "no window titled Client";
    const auto window = static_cast<xcb_window_t>(std::stoul(found));
    const std::string geometry = OutputOn(display, "xdotool getwindowgeometry " + std::to_string(window));
    EXPECT_NE(geometry.find("Geometry: 825x665"), std::string::npos) << geometry;

    const std::string id = std::to_string(window);
    // The host field has the focus and its text is selected: typing replaces it.
    OutputOn(display, "xdotool windowfocus --sync " + id + " type --delay 20 127.0.0.1");
    OutputOn(display, "xdotool mousemove --window " + id + " 644 640 click 1"); // Start

    // At least one whole frame: Start twice, the chunks, Stop twice.
    std::vector<std::vector<std::uint8_t>> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    std::vector<std::uint8_t> frame;
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        auto datagram = server.Receive(500ms);
        if (!datagram)
            continue;
        const auto record = ReadControlPacket(*datagram);
        if (datagram->size() == ChunkPacketSize) {
            const auto chunk = ReadChunkPacket(*datagram);
            frame.insert(frame.end(), chunk->Data.begin(), chunk->Data.begin() + chunk->DataSize);
        } else if (record && std::string_view(record->Command.data()) == "ClientToServer-Start") {
            frame.clear();
        } else if (record && std::string_view(record->Command.data()) == "ClientToServer-Stop") {
            complete = static_cast<std::int32_t>(frame.size()) == record->FrameSize && !frame.empty();
        }
    }
    ASSERT_TRUE(complete) << "no complete frame arrived";
    const JpegHeader header = ReadJpegHeader(frame);
    EXPECT_EQ(header.Width, 1280);
    EXPECT_EQ(header.Height, 1024);

    OutputOn(display, "xdotool mousemove --window " + id + " 764 640 click 1"); // Stop
    std::vector<std::string> tail;
    while (auto datagram = server.Receive(1500ms)) {
        const auto record = ReadControlPacket(*datagram);
        tail.emplace_back(record ? record->Command.data() : "chunk");
    }
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], "ClientToServer-Clean");
    EXPECT_EQ(tail[tail.size() - 1], "ClientToServer-Clean");

    // No error box came up on the way (it would carry the same caption).
    EXPECT_EQ(OutputOn(display, "xdotool search --onlyvisible --name '^Client$'"), found);
    XConnection(display).RequestClose(window);
    EXPECT_EQ(WaitForExit(client, 15s), 0);
}

// Viewing as a person does it: the server's desktop frame is on the screen as libjpeg's float
// decode stretched by nearest neighbour, byte for byte; the window's first paint of the frame
// decodes it into the picture the X server is given.
TEST(Program, ShowsTheServersFrameOnTheScreenAsItsStretchedDecode)
{
    XvfbServer x(1280, 1024, 24);
    const std::string& display = x.DisplayName();
    LoopbackPeer server("127.0.0.1", ServerPort);
    ClientProcess client(display);
    const xcb_window_t window = WindowTitled(display, "Client");
    ASSERT_NE(window, 0u) << "no window titled Client";
    const std::string id = std::to_string(window);
    OutputOn(display, "xdotool windowfocus --sync " + id + " type --delay 20 127.0.0.1");
    OutputOn(display, "xdotool key --window " + id + " Tab Down mousemove --window " + id + " 644 640 click 1");
    std::optional<std::vector<std::uint8_t>> request = server.Receive(5s);
    ASSERT_TRUE(request && *request == ControlRecord(Command::ServerToClientStart)) << "no request for frames";

    const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakeDesktopPicture(1920, 1080), 20);
    const StretchedReference expected(jpeg);
    const XConnection x11(display);
    const auto differing = [&] { return expected.DifferingPixels(x11.Grab(window), PictureAreaInForm); };
    for (const auto& record : ServerFrameDatagrams(jpeg))
        server.SendTo(LocalPort, record.data(), record.size());
    int pixels = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         pixels != 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
        pixels = differing();
    EXPECT_EQ(pixels, 0) << "pixels of the picture area differ from the stretched decode";

    EXPECT_EQ(OutputOn(display, "xdotool search --onlyvisible --name '^Client$'"), id + "\n") << "an error box came up";
    x11.RequestClose(window);
    EXPECT_EQ(WaitForExit(client, 15s), 0);
}

// The command of every datagram the server receives within the time, "chunk" for a chunk record;
// and the chunk count the first Start announced.
void TakeCommands(const LoopbackPeer& server, std::vector<std::string>& commands, std::int32_t& announcedChunks,
                  std::chrono::milliseconds within = 0ms)
{
    while (auto datagram = server.Receive(within)) {
        const auto record = datagram->size() == ChunkPacketSize ? std::nullopt : ReadControlPacket(*datagram);
        commands.push_back(record ? CommandOf(record->Command) : "chunk");
        if (record && commands.back() == "ClientToServer-Start" && announcedChunks < 0)
            announcedChunks = record->ChunkCount;
    }
}

// The real window on a busy screen, whose frames are long on their way: dozens of chunks, 20 ms
// each. The test acts once the first frame's Start records have arrived. What the real program
// alone shows: the window drawn and closed on the X server meanwhile, and the real datagrams
// reaching the peer; every order of events while a frame is on its way is SendingDirectionTest's
// table, and what the window does with each event FormTest's.
class FrameOnItsWay : public testing::Test {
protected:
    static constexpr int Width = 1280, Height = 1024;
    XvfbServer x{Width, Height, 24};
    const std::string& display = x.DisplayName();
    LoopbackPeer server{"127.0.0.1", ServerPort};
    std::unique_ptr<ClientProcess> client;
    xcb_window_t window = 0;
    std::vector<std::string> commands;
    std::int32_t announcedChunks = -1;

    void SetUp() override
    {
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(Width) * Height * 4);
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        {
            XcbTestClient screen(display);
            screen.PutBgrxImage(noise, Width, Height);
            screen.Sync();
        }

        client = std::make_unique<ClientProcess>(display);
        window = WindowTitled(display, "Client");
        ASSERT_NE(window, 0u) << "no window titled Client";
        OutputOn(display, "xdotool windowfocus --sync " + std::to_string(window) + " type --delay 20 127.0.0.1");
    }

    void ClickAt(int x, int y)
    {
        OutputOn(display, "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1");
    }

    // Clicks Start and waits for the first frame's two Start records: its chunks are to come.
    void StartAndAwaitAFrameOnItsWay()
    {
        ClickAt(644, 640);
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        while (std::count(commands.begin(), commands.end(), "ClientToServer-Start") < 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            TakeCommands(server, commands, announcedChunks);
        }
        ASSERT_EQ(std::count(commands.begin(), commands.end(), "ClientToServer-Start"), 2) << "no frame began";
    }

    // Everything the server gets until it has heard nothing for a while.
    void TakeTheRest() { TakeCommands(server, commands, announcedChunks, 1500ms); }

    // The program ends with status 0 within 15 s, and all it sent is taken. What goes on leaving
    // meanwhile is taken as it comes, so none is lost in a full socket buffer.
    void ExpectTheEndTakingWhatLeaves()
    {
        std::optional<int> status;
        for (int i = 0; i < 1500 && !status; ++i) {
            status = client->WaitFor(10ms);
            TakeCommands(server, commands, announcedChunks);
        }
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_EQ(ExitCode(*status).value_or(-1), 0);
        TakeTheRest();
    }

    // The first frame's records: Start twice, its chunks, Stop twice.
    std::size_t LengthOfTheFirstFrame() const { return static_cast<std::size_t>(announcedChunks) + 4; }
};

TEST_F(FrameOnItsWay, StopIsDrawnDisabledWhileTheFrameIsStillOnItsWayAndTheFrameLeavesWholeBeforeTheCleans)
{
    XConnection x11(display);
    const QRect stopButton(712, 624, 105, 33);
    const QImage stopDisabled = x11.Grab(window).copy(stopButton);
    StartAndAwaitAFrameOnItsWay();
    ClickAt(764, 640);
    bool drawnDisabled = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!drawnDisabled && std::chrono::steady_clock::now() < deadline) {
        drawnDisabled = x11.Grab(window).copy(stopButton) == stopDisabled;
        TakeCommands(server, commands, announcedChunks);
    }
    ASSERT_TRUE(drawnDisabled) << "Stop was never drawn disabled";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ClientToServer-Stop"), 0)
        << "Stop was drawn only after the frame had left";

    TakeTheRest();
    const std::size_t frame = LengthOfTheFirstFrame();
    ASSERT_GT(frame, 40u) << "the screen was not busy enough for a long frame";
    ASSERT_EQ(commands.size(), frame + 2) << "one whole frame, then the Cleans, and nothing else";
    EXPECT_EQ(commands[frame - 1], "ClientToServer-Stop");
    EXPECT_EQ(std::count(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(frame), "chunk"),
              static_cast<std::ptrdiff_t>(frame - 4));
    EXPECT_EQ(commands[frame], "ClientToServer-Clean");
    EXPECT_EQ(commands[frame + 1], "ClientToServer-Clean");
    XConnection(display).RequestClose(window);
    EXPECT_EQ(WaitForExit(*client, 15s), 0);
}

// The window goes at once, and the process ends only once the frame on its way has reached the
// peer whole. What else a close sends is the window's and the sending direction's tests' part.
TEST_F(FrameOnItsWay, ClosingTakesTheWindowAtOnceAndTheProgramEndsOnlyOnceTheFrameHasReachedThePeerWhole)
{
    StartAndAwaitAFrameOnItsWay();
    XConnection(display).RequestClose(window);
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        gone = OutputOn(display, "xdotool search --onlyvisible --name '^Client$'").empty();
        TakeCommands(server, commands, announcedChunks);
    }
    ASSERT_TRUE(gone) << "the window stayed";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ClientToServer-Stop"), 0)
        << "the window went only after the frame had left";
    ExpectTheEndTakingWhatLeaves();
    EXPECT_GT(announcedChunks, 40) << "the screen was not busy enough for a long frame";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "chunk"), announcedChunks);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ClientToServer-Stop"), 2);
}

TEST(Program, WithoutADisplayPrintsOneLineSayingWhichVariableToSetAndExitsWith1)
{
    const struct {
        const char* situation;
        std::vector<std::string> variables;
        const char* named;
    } cases[] = {
        {"no display variable", {}, "WAYLAND_DISPLAY"},
        {"a display with no server", {"DISPLAY=:4093"}, "DISPLAY=:4093"},
    };
    const std::string errorPath = testing::TempDir() + "client-no-display.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ChildProcess client({CLIENT_BINARY},
                            {.environment = OwnEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"},
                                                           c.variables),
                             .output = {"/dev/null", errorPath}});
        const std::optional<int> status = client.WaitFor(15s);
        ASSERT_TRUE(status.has_value()) << "still running without a display";
        EXPECT_FALSE(WIFSIGNALED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        const std::string said = ReadText(errorPath);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("DISPLAY"), std::string::npos) << said;
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
    }
    std::remove(errorPath.c_str());
}

// A desktop with a window manager that frames windows (title bar and borders), shared by the
// tests that look at the framed window.
class ProgramOnADesktop : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        desktop_ = new XvfbServer(1280, 1024, 24);
        const std::string configuration = testing::TempDir() + "client-test-twmrc";
        // Xvfb has only its built-in fonts; the position a program asks for is honoured.
        std::ofstream(configuration) << "TitleFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                                        "ResizeFont \"fixed\"\nIconManagerFont \"fixed\"\nUsePPosition \"on\"\n"
                                        "RandomPlacement\n";
        windowManager_ = new ChildProcess({"twm", "-f", configuration},
                                          {.environment = DisplayEnvironment(desktop_->DisplayName(), false)});
    }
    static void TearDownTestSuite()
    {
        delete windowManager_;
        delete desktop_;
    }
    static const std::string& Display() { return desktop_->DisplayName(); }

private:
    static inline XvfbServer* desktop_ = nullptr;
    static inline ChildProcess* windowManager_ = nullptr;
};

// The client's window, found by its caption; 0 when none appears.
xcb_window_t ClientWindow(const std::string& display)
{
    const std::string found = OutputOn(display, "xdotool search --sync --onlyvisible --name '^Client$'");
    return found.empty() ? 0 : static_cast<xcb_window_t>(std::stoul(found));
}

struct Rectangle {
    int x, y, width, height;
};

// The outer rectangle of the top-level window that holds the window: the window manager's frame
// with its border once framed. Empty while the window is not framed yet.
std::optional<Rectangle> FrameOf(xcb_connection_t* connection, xcb_window_t window)
{
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (tree == nullptr)
            return std::nullopt;
        const bool topLevel = tree->parent == tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (topLevel)
            break;
        window = parent;
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr)
        return std::nullopt;
    const Rectangle outer{geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                          geometry->height + 2 * geometry->border_width};
    std::free(geometry);
    return outer;
}

TEST_F(ProgramOnADesktop, CentresItsFramedWindowOnThePrimaryMonitor)
{
    ClientProcess client(Display());
    const xcb_window_t window = ClientWindow(Display());
    ASSERT_NE(window, 0u) << "no window titled Client";
    xcb_connection_t* connection = xcb_connect(Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);

    // Within a few pixels: the toolkit places a frame by its inner corner, not its border.
    std::optional<Rectangle> frame;
    bool centred = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!centred && std::chrono::steady_clock::now() < deadline) {
        frame = FrameOf(connection, window);
        centred = frame && frame->height > 665 && std::abs(frame->x + frame->width / 2 - 640) <= 3 &&
                  std::abs(frame->y + frame->height / 2 - 512) <= 3;
        std::this_thread::sleep_for(50ms);
    }
    xcb_disconnect(connection);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(centred) << "frame at " << frame->x << "," << frame->y << " size " << frame->width << "x"
                         << frame->height << " on a 1280x1024 screen";
    XConnection(Display()).RequestClose(window);
    EXPECT_EQ(WaitForExit(client, 15s), 0);
}

TEST_F(ProgramOnADesktop, TakesNoQtOptionsFromItsCommandLine)
{
    // Taken by Qt, "-platform xyz" would end the program at once: there is no such platform.
    ClientProcess client(Display(), {"-platform", "xyz", "-style", "xyz"});
    const xcb_window_t window = ClientWindow(Display());
    ASSERT_NE(window, 0u) << "no window titled Client";
    XConnection(Display()).RequestClose(window);
    EXPECT_EQ(WaitForExit(client, 15s), 0);
}

} // namespace
