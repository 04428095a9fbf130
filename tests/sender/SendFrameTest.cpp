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

class SendFrameSizes : public testing::TestWithParam<std::size_t> {};

// What travels is the frame's records; 10 ms before the first chunk, 20 ms between two chunks
// (the pause after one and the pause before the next, asked for at once), 10 ms after the last;
// the control records have none around them.
TEST_P(SendFrameSizes, SendsTheFramesRecordsInOrderWithAPauseBeforeAndAfterEveryChunk)
{
    const auto frame = Frame(GetParam());
    Recorder recorder;
    SendFrame(frame, recorder.Sender(), recorder);

    std::vector<Event> expected;
    bool afterChunk = false;
    for (const RecordBytes& record : FrameRecords(frame, ClientToServerFrame)) {
        const bool chunk = IsChunkRecord(record);
        if (chunk || afterChunk)
            expected.emplace_back(Pause{(chunk && afterChunk ? 2 : 1) * ChunkPause});
        expected.emplace_back(record);
        afterChunk = chunk;
    }
    ASSERT_EQ(recorder.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(recorder.events[i].index(), expected[i].index()) << "event " << i;
        if (std::holds_alternative<Pause>(expected[i]))
            EXPECT_EQ(std::get<Pause>(recorder.events[i]).length, std::get<Pause>(expected[i]).length) << "event " << i;
        else
            EXPECT_EQ(AsDatagram(recorder.events[i]), AsDatagram(expected[i])) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SendFrameSizes, testing::Values(0, 1, 2048, 2049, 5000),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(SendFrame, AFailingSendEndsTheFrameThere)
{
    const auto frame = Frame(5000);
    Recorder recorder;
    recorder.failAtSend = 3; // Start, Start, chunk 0, then chunk 1 fails
    EXPECT_THROW(SendFrame(frame, recorder.Sender(), recorder), std::runtime_error);
    // Start, Start, 10 ms, chunk 0, 20 ms (before the failing chunk 1), nothing after.
    ASSERT_EQ(recorder.events.size(), 5u);
    EXPECT_EQ(std::get<Pause>(recorder.events.back()).length, 2 * ChunkPause);
    EXPECT_EQ(ReadChunkPacket(AsDatagram(recorder.events[3]))->ChunkIndex, 0);

    Recorder next; // the next frame starts afresh with its Start records
    SendFrame(frame, next.Sender(), next);
    EXPECT_EQ(next.events.size(), 4u + 3u + 4u); // controls, chunks, pauses
}

// The sleeper asks to be woken early by what it learnt; it must still never end a pause early.
TEST(PreciseSleeper, NeverEndsAPauseBeforeItsLength)
{
    PreciseSleeper sleeper;
    for (int i = 0; i < 20; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        sleeper.Sleep(std::chrono::milliseconds(1));
        ASSERT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1)) << "pause " << i;
    }
}

TEST(WakeUpLead, IsTheSmallestOfTheLastLatenciesWithinItsBound)
{
    using std::chrono::microseconds;
    struct Case {
        const char* what;
        std::vector<microseconds> latencies;
        microseconds lead;
    };
    const std::vector<Case> cases = {
        {"nothing seen yet", {}, microseconds(0)},
        {"the smallest of those seen", {microseconds(90), microseconds(40), microseconds(70)}, microseconds(40)},
        {"a negative latency counts as none", {microseconds(60), microseconds(-5)}, microseconds(0)},
        {"bounded", {microseconds(5000)}, microseconds(500)},
        {"a small one is forgotten after eight newer ones",
         {microseconds(10), microseconds(80), microseconds(81), microseconds(82), microseconds(83),
          microseconds(84), microseconds(85), microseconds(86), microseconds(87)},
         microseconds(80)},
    };
    for (const Case& c : cases) {
        WakeUpLead lead;
        for (const microseconds latency : c.latencies)
            lead.Observe(latency);
        EXPECT_EQ(lead.Lead(), c.lead) << c.what;
    }
}

} // namespace
