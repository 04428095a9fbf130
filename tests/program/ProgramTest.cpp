// Runs the real program under a private X server and uses it as a person would: the window
// appears, the host is typed, Start and Stop are clicked, and the window is closed.

#include "ChildProcess.h"
#include "DisplayEnvironment.h"
#include "LoopbackPeer.h"
#include "XvfbServer.h"
#include "jpeg/JpegDecoder.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

// Output of a command run with the display set, or an empty text when it failed.
std::string Output(const std::string& display, const std::string& command)
{
    const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(line.c_str(), "r"), pclose);
    std::string text;
    std::array<char, 256> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        text += buffer.data();
    return text;
}

// Asks the window to close, as its close button does.
void RequestClose(const std::string& display, xcb_window_t window)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    xcb_disconnect(connection);
}

TEST(Program, SendsTheScreenToALoopbackServerAsAPersonWouldUseIt)
{
    XvfbServer x(1280, 1024, 24);
    const std::string& display = x.DisplayName();
    LoopbackPeer server("127.0.0.1", ServerPort);
    ChildProcess client({CLIENT_BINARY}, DisplayEnvironment(display, true).Pointers());

    const std::string found = Output(display, "xdotool search --sync --onlyvisible --name '^Client$'");
    ASSERT_FALSE(found.empty()) << "no window titled Client";
    const auto window = static_cast<xcb_window_t>(std::stoul(found));
    const std::string geometry = Output(display, "xdotool getwindowgeometry " + std::to_string(window));
    EXPECT_NE(geometry.find("Geometry: 825x665"), std::string::npos) << geometry;

    const std::string id = std::to_string(window);
    Output(display, "xdotool windowfocus --sync " + id + " mousemove --window " + id +
                        " 348 642 click --repeat 3 1 type --delay 20 127.0.0.1");
    Output(display, "xdotool mousemove --window " + id + " 644 640 click 1"); // Start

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

    Output(display, "xdotool mousemove --window " + id + " 764 640 click 1"); // Stop
    std::vector<std::string> tail;
    while (auto datagram = server.Receive(1500ms)) {
        const auto record = ReadControlPacket(*datagram);
        tail.emplace_back(record ? record->Command.data() : "chunk");
    }
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], "ClientToServer-Clean");
    EXPECT_EQ(tail[tail.size() - 1], "ClientToServer-Clean");

    // No error box came up on the way (it would carry the same caption).
    EXPECT_EQ(Output(display, "xdotool search --onlyvisible --name '^Client$'"), found);
    RequestClose(display, window);
    const std::optional<int> ended = client.WaitFor(15s);
    ASSERT_TRUE(ended.has_value()) << "the client had not exited 15 s after the close request";
    EXPECT_EQ(ExitCode(*ended), 0);
}

} // namespace
