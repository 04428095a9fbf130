// The server's frames as datagrams, checked against the client's own recognition and reassembly,
// and the recognition of what clients send.

#include "FrameDatagrams.h"
#include "FrameReassembly.h"
#include "Recognition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Byte i is i * 7 + i / 251, cut to eight bits. The first term alone repeats every 256 bytes, so
// each 2048-byte chunk would look like the one before it; the second breaks that. Byte 0 is 0 and
// byte 2048 is 8, so a swapped or repeated chunk shows up in a comparison.
std::vector<std::uint8_t> Frame(std::size_t size)
{
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return frame;
}

// Reads up to the first zero byte and at most 32 bytes, so a name without a terminator does not
// run on. The datagram must hold that many bytes or a zero before them.
std::string CommandOf(const std::vector<std::uint8_t>& datagram)
{
    return std::string(reinterpret_cast<const char*>(datagram.data()), strnlen(reinterpret_cast<const char*>(datagram.data()), 32));
}

TEST(FrameDatagrams, StartTwiceChunksInOrderStopTwiceWithPausesAroundTheChunksOnly)
{
    const struct {
        std::size_t frameSize;
        std::int32_t chunkCount;
        // What is left after the full chunks: 5000 - 2 * 2048 = 904. An exact multiple such as
        // 4096 ends in a full chunk, not an empty one.
        std::int32_t lastDataSize;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2048, 1, 2048}, {2049, 2, 1}, {4096, 2, 2048}, {5000, 3, 904}};
    for (const auto& c : cases) {
        SCOPED_TRACE("frame of " + std::to_string(c.frameSize) + " bytes");
        const auto frame = Frame(c.frameSize);
        const auto datagrams = FrameDatagrams(frame);
        // The four extra datagrams are the Start pair and the Stop pair, so an empty frame still
        // makes four and 5000 bytes make seven. It asserts because the indexing below relies on
        // this count.
        ASSERT_EQ(datagrams.size(), static_cast<std::size_t>(c.chunkCount) + 4);

        const auto start = ReadControlPacket(datagrams[0].Bytes);
        ASSERT_TRUE(start);
        EXPECT_EQ(CommandOf(datagrams[0].Bytes), "ServerToClient-Start");
        EXPECT_EQ(start->ChunkCount, c.chunkCount);
        EXPECT_EQ(start->FrameSize, static_cast<std::int32_t>(c.frameSize));
        EXPECT_EQ(datagrams[1].Bytes, datagrams[0].Bytes);
        EXPECT_FALSE(datagrams[0].PauseBefore);
        EXPECT_FALSE(datagrams[1].PauseBefore);

        std::vector<std::uint8_t> joined;
        for (std::int32_t i = 0; i < c.chunkCount; ++i) {
            const auto& datagram = datagrams[static_cast<std::size_t>(i) + 2];
            // Has to stop the test on a wrong size, since the packet read from these bytes is
            // dereferenced below without a check.
            ASSERT_EQ(datagram.Bytes.size(), ChunkPacketSize);
            EXPECT_EQ(CommandOf(datagram.Bytes), "ServerToClient-Continue");
            EXPECT_TRUE(datagram.PauseBefore);
            const auto chunk = ReadChunkPacket(datagram.Bytes);
            EXPECT_EQ(chunk->ChunkIndex, i);
            EXPECT_EQ(chunk->DataSize, i + 1 == c.chunkCount ? c.lastDataSize : ChunkSize);
            // Only the first DataSize bytes belong to the frame. Appending the whole Data would
            // add the zero padding of a short last chunk to the joined bytes.
            joined.insert(joined.end(), chunk->Data.begin(), chunk->Data.begin() + chunk->DataSize);
            EXPECT_TRUE(std::all_of(chunk->Data.begin() + chunk->DataSize, chunk->Data.end(),
                                    [](std::uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(joined, frame);

        const auto& stop = datagrams[datagrams.size() - 2];
        EXPECT_EQ(CommandOf(stop.Bytes), "ServerToClient-Stop");
        EXPECT_EQ(stop.Bytes.size(), ControlPacketSize);
        EXPECT_EQ(ReadControlPacket(stop.Bytes)->ChunkCount, c.chunkCount);
        EXPECT_EQ(ReadControlPacket(stop.Bytes)->FrameSize, static_cast<std::int32_t>(c.frameSize));
        // The pause belongs to the last chunk, so the first Stop of an empty frame follows its
        // Starts without one.
        EXPECT_EQ(stop.PauseBefore, c.chunkCount > 0);
        EXPECT_EQ(datagrams.back().Bytes, stop.Bytes);
        EXPECT_FALSE(datagrams.back().PauseBefore);
    }
}

TEST(FrameDatagrams, TheClientsReassemblyShowsExactlyTheFrameInAnyChunkOrder)
{
    const auto frame = Frame(3 * 2048 + 100);
    auto datagrams = FrameDatagrams(frame);
    // Leaves the Start and Stop pairs in place and turns only the chunks around. The 6244 bytes
    // make four chunks, which arrive as 3, 2, 1, 0.
    std::reverse(datagrams.begin() + 2, datagrams.end() - 2);
    std::vector<std::vector<std::uint8_t>> shown;
    FrameReassembly reassembly([&](std::vector<std::uint8_t>& FrameStream, TJPEGImage&) { shown.push_back(FrameStream); });
    const std::uint32_t server = 0x0100007f;
    for (const auto& datagram : datagrams)
        HandleServerDatagram(datagram.Bytes, server, server, reassembly);
    // The Stop arrives twice, so a count of one also proves that the second Stop does not show the
    // frame again.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], frame);
}

// The match is on a complete name at the front of the record, with case: "ServerToClient-Stopped"
// still counts as a Stop, while "ClientToServer-Sta" and a lower-case first letter give None.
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
