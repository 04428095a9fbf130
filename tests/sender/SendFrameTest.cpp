#include "Packets.h"
#include "SendFrame.h"

#include <gtest/gtest.h>

#include <numeric>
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

std::vector<std::uint8_t> Frame(std::size_t size)
{
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + 1); // never 0, so padding shows
    return frame;
}

const std::vector<std::uint8_t>& AsDatagram(const Event& event)
{
    return std::get<std::vector<std::uint8_t>>(event);
}

struct FrameCase {
    std::size_t frameSize;
    std::int32_t chunkCount;
    std::vector<std::int32_t> dataSizes;
};

class SendFrameSizes : public testing::TestWithParam<FrameCase> {};

TEST_P(SendFrameSizes, SendsStartTwiceEveryChunkBetweenPausesAndStopTwice)
{
    const FrameCase& c = GetParam();
    const auto frame = Frame(c.frameSize);
    Recorder recorder;
    SendFrame(frame, recorder.Sender(), recorder);

    const auto& events = recorder.events;
    ASSERT_EQ(events.size(), 4 + 3 * c.dataSizes.size());
    const ControlBytes start = BuildControlPacket(Command::ClientToServerStart, c.chunkCount,
                                                  static_cast<std::int32_t>(c.frameSize));
    const ControlBytes stop = BuildControlPacket(Command::ClientToServerStop, c.chunkCount,
                                                 static_cast<std::int32_t>(c.frameSize));
    const std::vector<std::uint8_t> startBytes(start.begin(), start.end());
    const std::vector<std::uint8_t> stopBytes(stop.begin(), stop.end());
    EXPECT_EQ(AsDatagram(events[0]), startBytes);
    EXPECT_EQ(AsDatagram(events[1]), startBytes);
    EXPECT_EQ(AsDatagram(events[events.size() - 2]), stopBytes);
    EXPECT_EQ(AsDatagram(events[events.size() - 1]), stopBytes);

    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < c.dataSizes.size(); ++i) {
        const Event& before = events[2 + 3 * i];
        const Event& after = events[4 + 3 * i];
        ASSERT_TRUE(std::holds_alternative<Pause>(before)) << "chunk " << i;
        ASSERT_TRUE(std::holds_alternative<Pause>(after)) << "chunk " << i;
        EXPECT_EQ(std::get<Pause>(before).length, ChunkPause);
        EXPECT_EQ(std::get<Pause>(after).length, ChunkPause);

        const auto& chunk = AsDatagram(events[3 + 3 * i]);
        const auto packet = ReadChunkPacket(chunk);
        ASSERT_EQ(chunk.size(), ChunkPacketSize);
        ASSERT_TRUE(packet.has_value());
        EXPECT_STREQ(packet->Command.data(), "ClientToServer-Continue");
        EXPECT_EQ(packet->ChunkIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(packet->DataSize, c.dataSizes[i]);
        const auto dataSize = static_cast<std::size_t>(packet->DataSize);
        for (std::size_t b = dataSize; b < ChunkSize; ++b)
            ASSERT_EQ(packet->Data[b], 0) << "padding byte " << b << " of chunk " << i;
        joined.insert(joined.end(), packet->Data.begin(), packet->Data.begin() + dataSize);
    }
    EXPECT_EQ(joined, frame);
}

INSTANTIATE_TEST_SUITE_P(Table, SendFrameSizes,
                         testing::Values(FrameCase{0, 0, {}}, FrameCase{1, 1, {1}},
                                         FrameCase{2048, 1, {2048}}, FrameCase{2049, 2, {2048, 1}},
                                         FrameCase{4096, 2, {2048, 2048}},
                                         FrameCase{5000, 3, {2048, 2048, 904}}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.frameSize); });

TEST(SendFrame, AFailingSendEndsTheFrameThere)
{
    const auto frame = Frame(5000);
    Recorder recorder;
    recorder.failAtSend = 3; // Start, Start, chunk 0, then chunk 1 fails
    EXPECT_THROW(SendFrame(frame, recorder.Sender(), recorder), std::runtime_error);
    // Start, Start, pause, chunk 0, pause, pause (before the failing chunk 1), nothing after.
    ASSERT_EQ(recorder.events.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<Pause>(recorder.events.back()));
    EXPECT_EQ(ReadChunkPacket(AsDatagram(recorder.events[3]))->ChunkIndex, 0);

    Recorder next; // the next frame starts afresh with its Start records
    SendFrame(frame, next.Sender(), next);
    EXPECT_EQ(next.events.size(), 4u + 9u);
}

TEST(PreciseSleeper, SleepsAtLeastThePause)
{
    PreciseSleeper sleeper;
    const auto begin = std::chrono::steady_clock::now();
    sleeper.Sleep(std::chrono::milliseconds(2));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2));
}

} // namespace
