// The real client-server binary over loopback, with a test socket playing the client.

#include "Files.h"
#include "FrameReassembly.h"
#include "LoopbackPeer.h"
#include "ServerProcess.h"
#include "jpeg/JpegDecoder.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Both processes end by themselves, so Wait is enough, and the output is read after it, when
// nothing more can be written. Status 2 marks a command line that was refused, as against status 1
// for a failure at start in the next test.
TEST(ServerProgram, HelpEndsWellAndABadCommandLineEndsWithStatus2AndItsReason)
{
    ServerProcess help(ServerCommand({"--help"}));
    EXPECT_EQ(help.Wait(), 0);

    ServerProcess bad(ServerCommand({"--rate", "fast"}));
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_NE(bad.Output().find("--rate takes a whole number from 1 to 100, not \"fast\""), std::string::npos) << bad.Output();
    EXPECT_NE(bad.Output().find("--help"), std::string::npos);
}

TEST(ServerProgram, APortInUseEndsItWithStatus1AndTheReason)
{
    // Keeps its port bound for the whole test, so the server is certain to find it taken.
    LoopbackPeer holder("127.0.0.1");
    ServerProcess server(ServerCommand({"--listen", "127.0.0.1", "--port", std::to_string(holder.Port())}));
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Output().find("Could not bind socket. Address and port are already in use."), std::string::npos)
        << server.Output();
}

TEST(ServerProgram, FramesFromAClientAreSavedWholeAndCleanEndsItsSession)
{
    // Declared before the server, so it is destroyed after the server's process is gone and
    // nothing still writes into it.
    TempFolder saved;
    const std::uint16_t port = FreeUdpPort();
    ServerProcess server(ServerCommand({"--listen", "127.0.0.1", "--port", std::to_string(port), "--save", saved.Path().string()}));
    // UDP has no connection to wait for: datagrams sent before the server has bound its port would
    // be lost.
    ASSERT_TRUE(server.WaitForOutput("listening on 127.0.0.1:" + std::to_string(port))) << server.Output();

    LoopbackPeer client("127.0.0.1");
    std::vector<std::vector<std::uint8_t>> frames;
    // A frame with a short last chunk, one of exactly 2048 bytes, and one larger than the 65507
    // bytes a single UDP datagram can carry over IPv4.
    for (std::size_t size : {5000u, 2048u, 70000u}) {
        frames.emplace_back(size);
        // Adding the size makes the frames start differently, with 136, 0 and 112, so files in the
        // wrong order show up. The bytes are no JPEG: the server has to save what it received,
        // unchanged.
        for (std::size_t i = 0; i < size; ++i)
            frames.back()[i] = static_cast<std::uint8_t>(i * 13 + size);
        client.SendClientFrame(port, frames.back());
    }
    const ControlBytes clean = BuildControlPacket(Command::ClientToServerClean);
    client.SendRecord(port, clean);
    client.SendRecord(port, clean);

    // Clean was sent last, so its log line is the sign that the frames before it have been dealt
    // with; reading the files earlier would race with the server.
    ASSERT_TRUE(server.WaitForOutput("ended its session (ClientToServer-Clean)")) << server.Output();
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(ReadBytes(saved / ("frame-00000" + std::to_string(i + 1) + ".jpg")), frames[i]) << "frame " << i + 1;
    EXPECT_TRUE(server.WaitForOutput("frames received 3 complete, 0 dropped")) << server.Output();
    EXPECT_TRUE(server.WaitForOutput("peers 0 sending to us")) << server.Output();
    EXPECT_EQ(server.Terminate(), 0);
}

TEST(ServerProgram, ItSendsWholePatternFramesAfterStartAndNothingAfterStop)
{
    const std::uint16_t port = FreeUdpPort();
    // Made before the server, whose --client-port must name the port this socket got.
    LoopbackPeer client("127.0.0.1");
    ServerProcess server(ServerCommand({"--listen", "127.0.0.1", "--port", std::to_string(port), "--client-port",
                                        std::to_string(client.Port()), "--size", "320x240", "--rate", "20", "--pause", "1"}));
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();

    std::vector<std::vector<std::uint8_t>> shown;
    // The span is only a view of the frame, so each one is copied to outlast the callback.
    FrameReassembly reassembly([&](std::span<const std::uint8_t> FrameStream) { shown.emplace_back(FrameStream.begin(), FrameStream.end()); });
    const ControlBytes start = BuildControlPacket(Command::ServerToClientStart);
    client.SendRecord(port, start);
    client.SendRecord(port, start);
    const std::uint32_t serverAddress = Ipv4("127.0.0.1");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Ends at five whole frames or after 10 s; the short receive timeout lets the deadline be
    // checked even when nothing arrives.
    while (shown.size() < 5 && std::chrono::steady_clock::now() < deadline)
        if (auto datagram = client.Receive(100ms))
            HandleServerDatagram(*datagram, serverAddress, serverAddress, reassembly);
    ASSERT_GE(shown.size(), 5u);
    for (const auto& frame : shown) {
        const JpegHeader header = ReadJpegHeader(frame);
        EXPECT_EQ(header.Width, 320);
        EXPECT_EQ(header.Height, 240);
    }
    // The pattern changes from frame to frame, so a server repeating one picture would fail here.
    EXPECT_NE(shown[0], shown[1]);

    const ControlBytes stop = BuildControlPacket(Command::ServerToClientStop);
    client.SendRecord(port, stop);
    client.SendRecord(port, stop);
    ASSERT_TRUE(server.WaitForOutput("stopped sending to 127.0.0.1 (ServerToClient-Stop)")) << server.Output();
    while (client.Receive(50ms)) {
        // what was on its way before the Stop arrived
    }
    // At 20 frames a second a new one is due every 50 ms, so 600 ms of silence covers twelve that
    // did not come.
    EXPECT_FALSE(client.Receive(600ms)) << "the server went on sending after Stop";

    EXPECT_EQ(server.Terminate(), 0);
    const std::string output = server.Output();
    // Read after Terminate, so the text is complete and must close with the final status line; 0
    // served shows that Stop removed the client.
    EXPECT_TRUE(output.ends_with("; peers 0 sending to us, 0 served\n")) << "no final status line:\n" << output;
    // At least, not exactly, five: more frames may have left before the Stop took effect. A
    // missing status line counts as 0 and fails.
    EXPECT_GE(LastFramesSent(output).value_or(0), 5);
}

} // namespace
