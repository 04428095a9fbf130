#include "Datagrams.h"
#include "Packets.h"
#include "SendPaced.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

// One event of a frame's transmission, in the order it happened: a datagram or a pause.
struct Pause {
    std::chrono::microseconds length;
};
using Event = std::variant<std::vector<std::uint8_t>, Pause>;

struct Recorder final : Sleeper {
    std::vector<Event> events;
    int failAtSend = -1; // index of the send that raises
    int sends = 0;

    void Sleep(std::chrono::microseconds pause) override { events.emplace_back(Pause{pause}); }
    SendRecord Sender()
    {
        return [this](const void* record, std::size_t length) {
            if (sends++ == failAtSend)
                throw std::runtime_error("Socket Error # 10051\r\nNetwork is unreachable.");
            const auto* bytes = static_cast<const std::uint8_t*>(record);
            events.emplace_back(std::vector<std::uint8_t>(bytes, bytes + length));
        };
    }
};

const std::vector<std::uint8_t>& AsDatagram(const Event& event)
{
    return std::get<std::vector<std::uint8_t>>(event);
}

// One datagram as the expected sequences below write it: the record's command, its two integers
// (ChunkCount and FrameSize, or ChunkIndex and DataSize) and the pause asked for right before it.
struct Sent {
    std::string command;
    std::int32_t first;
    std::int32_t second;
    std::chrono::milliseconds pauseBefore;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    return out << sent.command << " " << sent.first << " " << sent.second << " after " << sent.pauseBefore.count() << " ms";
}

// The recorder's events as Sent rows; the chunks' Data is checked against the frame on the way.
std::vector<Sent> AsRows(const std::vector<Event>& events, const std::vector<std::uint8_t>& frame)
{
    std::vector<Sent> rows;
    std::chrono::microseconds pause{0};
    for (const Event& event : events) {
        if (const auto* p = std::get_if<Pause>(&event)) {
            pause += p->length;
            continue;
        }
        const auto& datagram = AsDatagram(event);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(pause);
        pause = {};
        if (const auto chunk = datagram.size() == ChunkPacketSize ? ReadChunkPacket(datagram) : std::nullopt) {
            const auto from = frame.begin() + static_cast<std::ptrdiff_t>(chunk->ChunkIndex) * ChunkSize;
            EXPECT_TRUE(std::equal(from, from + chunk->DataSize, chunk->Data.begin())) << "chunk " << chunk->ChunkIndex;
            EXPECT_TRUE(std::all_of(chunk->Data.begin() + chunk->DataSize, chunk->Data.end(), [](auto b) { return b == 0; }));
            rows.push_back({CommandOf(chunk->Command), chunk->ChunkIndex, chunk->DataSize, waited});
        } else {
            EXPECT_EQ(datagram.size(), ControlPacketSize);
            const auto control = ReadControlPacket(datagram);
            rows.push_back({CommandOf(control->Command), control->ChunkCount, control->FrameSize, waited});
        }
    }
    return rows;
}

using std::chrono_literals::operator""ms;
const std::string Start = "ClientToServer-Start", Chunk = "ClientToServer-Continue", Stop = "ClientToServer-Stop";

// 10 ms before the first chunk, 20 ms between two chunks (the pause after one and the pause before
// the next, asked for at once), 10 ms after the last; the control records have none around them.
TEST(SendPaced, SendsTheFramesRecordsInOrderWithAPauseBeforeAndAfterEveryChunk)
{
    const struct {
        std::size_t frameSize;
        std::vector<Sent> sent;
    } cases[] = {
        {0, {{Start, 0, 0, 0ms}, {Start, 0, 0, 0ms}, {Stop, 0, 0, 0ms}, {Stop, 0, 0, 0ms}}},
        {1, {{Start, 1, 1, 0ms}, {Start, 1, 1, 0ms}, {Chunk, 0, 1, 10ms}, {Stop, 1, 1, 10ms}, {Stop, 1, 1, 0ms}}},
        {2048,
         {{Start, 1, 2048, 0ms}, {Start, 1, 2048, 0ms}, {Chunk, 0, 2048, 10ms}, {Stop, 1, 2048, 10ms}, {Stop, 1, 2048, 0ms}}},
        {2049,
         {{Start, 2, 2049, 0ms}, {Start, 2, 2049, 0ms}, {Chunk, 0, 2048, 10ms}, {Chunk, 1, 1, 20ms}, {Stop, 2, 2049, 10ms},
          {Stop, 2, 2049, 0ms}}},
        {5000,
         {{Start, 3, 5000, 0ms}, {Start, 3, 5000, 0ms}, {Chunk, 0, 2048, 10ms}, {Chunk, 1, 2048, 20ms},
          {Chunk, 2, 904, 20ms}, {Stop, 3, 5000, 10ms}, {Stop, 3, 5000, 0ms}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frame of " + std::to_string(c.frameSize) + " bytes");
        const auto frame = PatternedFrame(c.frameSize);
        Recorder recorder;
        SendPaced(PacedFrameRecords(frame, ClientToServerFrame), recorder.Sender(), recorder);
        EXPECT_EQ(AsRows(recorder.events, frame), c.sent);
        // The two records of each pair are the same bytes.
        EXPECT_EQ(AsDatagram(recorder.events[0]), AsDatagram(recorder.events[1]));
        EXPECT_EQ(AsDatagram(recorder.events.back()), AsDatagram(recorder.events[recorder.events.size() - 2]));
    }
}

TEST(SendPaced, AFailingSendEndsTheFrameThere)
{
    const auto frame = PatternedFrame(5000);
    Recorder recorder;
    recorder.failAtSend = 3; // Start, Start, chunk 0, then chunk 1 fails
    EXPECT_THROW(SendPaced(PacedFrameRecords(frame, ClientToServerFrame), recorder.Sender(), recorder), std::runtime_error);
    // Start, Start, 10 ms, chunk 0, 20 ms (before the failing chunk 1), nothing after.
    ASSERT_EQ(recorder.events.size(), 5u);
    EXPECT_EQ(std::get<Pause>(recorder.events.back()).length, 2 * ChunkPause);
    EXPECT_EQ(ReadChunkPacket(AsDatagram(recorder.events[3]))->ChunkIndex, 0);

    Recorder next; // the next frame starts afresh with its Start records
    SendPaced(PacedFrameRecords(frame, ClientToServerFrame), next.Sender(), next);
    EXPECT_EQ(next.events.size(), 4u + 3u + 4u); // controls, chunks, pauses
}

} // namespace
