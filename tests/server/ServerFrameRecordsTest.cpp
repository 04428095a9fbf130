// The server's frames as datagrams, checked against the client's own recognition and reassembly,
// and the recognition of what clients send.

#include "FrameReassembly.h"
#include "FrameRecords.h"
#include "Recognition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<std::uint8_t> Frame(std::size_t size)
{
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return frame;
}

// The server's frame records, paced as the client paces its own: the pause before and after every
// chunk, both at once between two chunks; the server's own pause in place of the client's.
TEST(ServerFrameRecords, TheFramesRecordsWithThePauseBeforeAndAfterEveryChunk)
{
    using namespace std::chrono_literals;
    const struct {
        std::size_t frameSize;
        std::vector<std::chrono::microseconds> pauses; // before each datagram
    } cases[] = {
        {0, {0us, 0us, 0us, 0us}},
        {1, {0us, 0us, 7000us, 7000us, 0us}},
        {5000, {0us, 0us, 7000us, 14000us, 14000us, 7000us, 0us}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame of " + std::to_string(c.frameSize) + " bytes");
        const auto frame = Frame(c.frameSize);
        const auto records = FrameRecords(frame, ServerToClientFrame);
        const auto datagrams = PacedFrameRecords(frame, ServerToClientFrame, 7ms);
        ASSERT_EQ(datagrams.size(), c.pauses.size());
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            EXPECT_EQ(datagrams[i].Bytes, records[i]) << "datagram " << i;
            EXPECT_EQ(datagrams[i].PauseBefore, c.pauses[i]) << "datagram " << i;
        }
    }
}

TEST(ServerFrameRecords, TheClientsReassemblyShowsExactlyTheFrameInAnyChunkOrder)
{
    const auto frame = Frame(3 * 2048 + 100);
    auto datagrams = PacedFrameRecords(frame, ServerToClientFrame);
    std::reverse(datagrams.begin() + 2, datagrams.end() - 2);
    std::vector<std::vector<std::uint8_t>> shown;
    FrameReassembly reassembly([&](std::span<const std::uint8_t> FrameStream) { shown.emplace_back(FrameStream.begin(), FrameStream.end()); });
    const std::uint32_t server = 0x0100007f;
    for (const auto& datagram : datagrams)
        HandleServerDatagram(datagram.Bytes, server, server, reassembly);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], frame);
}

TEST(ClientCommands, EachOfTheSevenNamesIsKnownByItsPrefix)
{
    const struct {
        std::string name;
        ClientCommand command;
    } cases[] = {
        {"ClientToServer-Start", ClientCommand::FrameStart},
        {"ClientToServer-Continue", ClientCommand::Chunk},
        {"ClientToServer-Stop", ClientCommand::FrameEnd},
        {"ClientToServer-Clean", ClientCommand::Clean},
        {"ServerToClient-Start", ClientCommand::SendStart},
        {"ServerToClient-Stop", ClientCommand::SendStop},
        {"ServerToClient-Stopped", ClientCommand::SendStop},
        {"ServerToClient-Continue", ClientCommand::None}, // the server's own chunks are not requests
        {"clientToServer-Start", ClientCommand::None},
        {"ClientToServer-Sta", ClientCommand::None},
        {"", ClientCommand::None},
    };
    for (const auto& c : cases) {
        const ControlBytes record = c.name.empty() ? ControlBytes{} : BuildControlPacket(c.name);
        EXPECT_EQ(RecognizeClientCommand(record), c.command) << c.name;
        // A datagram cut inside the name does not match it.
        EXPECT_EQ(RecognizeClientCommand(std::span(record).first(c.name.size() / 2)), ClientCommand::None) << c.name;
    }
}

} // namespace
