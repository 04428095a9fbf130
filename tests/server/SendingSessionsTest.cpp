/*
 * Drives SendingSessions on a simulated clock, with neither sockets nor real waiting. The fixture
 * hands the sessions a frame source, a send callback and a log callback, and the callbacks write
 * into vectors that the tests compare with exact times, counts and messages. RunUntil is the one
 * driver: it runs the sessions, moves the shared clock to their next wake-up and repeats, so the
 * time stamped on a datagram is the moment it was due. A test makes the sessions, begins one or
 * more clients, runs to a chosen moment and then inspects the vectors.
 */
#include "Errors.h"
#include "SendingSessions.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

using namespace std::chrono_literals;

// Frames of a known size whose first byte counts them.
struct CountingSource final : FrameSource {
    std::size_t frameSize = 5000;
    // Counts the frames handed out, not those asked for: a failing call throws before the count
    // goes up.
    std::uint8_t taken = 0;
    bool failing = false;
    std::vector<std::uint8_t> NextFrame() override
    {
        if (failing)
            throw EClientError("Canvas does not allow drawing");
        std::vector<std::uint8_t> frame(frameSize, 0x5a);
        frame[0] = ++taken;
        return frame;
    }
    std::string Description() const override { return "counting"; }
};

struct Sent {
    std::uint32_t address;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
    // Simulated time, copied from the fixture's clock when the send callback ran.
    Clock::time_point at;
};

class SendingSessionsTest : public testing::Test {
protected:
    CountingSource source;
    std::vector<Sent> sent;
    std::vector<std::string> log;
    Clock::time_point now{};
    // The address whose sends throw. It is read at each send, so a test may set it after Make; 0
    // is the address of no client here and lets every send through.
    std::uint32_t failFor = 0;
    // IPv4 addresses as they lie in memory in network order on a little-endian machine: 0x0100007f
    // is the bytes 7f 00 00 01, which the log prints as 127.0.0.1. Bob is 127.0.0.2.
    const std::uint32_t alice = 0x0100007f, bob = 0x0200007f;

    // The callbacks capture the fixture and the source stays shared with it, so a test can change
    // failFor or source.failing while the sessions run.
    std::unique_ptr<SendingSessions> Make(std::chrono::milliseconds pause, int rate = 5, FrameFolder* keep = nullptr)
    {
        return std::make_unique<SendingSessions>(
            source,
            [this](std::uint32_t address, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
                if (address == failFor)
                    throw EClientError("Socket Error # 10051\r\nNetwork is unreachable.");
                sent.push_back({address, port, bytes, now});
            },
            SendingSettings{4099, rate, pause}, keep, [this](const std::string& line) { log.push_back(line); });
    }

    // Runs the sessions as the event loop does, until the time given.
    void RunUntil(SendingSessions& sessions, Clock::time_point end)
    {
        for (;;) {
            sessions.Run(now);
            const auto next = sessions.WakeUpAt();
            // A wake-up exactly at the end is still run, which is why a test that wants to leave
            // out a frame due at 1 s stops 1 ms earlier.
            if (!next || *next > end)
                break;
            // A wake-up already in the past must not turn the clock back.
            now = std::max(now, *next);
        }
        // The clock ends at the asked time even if nothing was due then, so a following call with
        // now + x carries on from there.
        now = end;
    }

    std::size_t SentTo(std::uint32_t address) const
    {
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.address == address; }));
    }
};

TEST_F(SendingSessionsTest, AFrameLeavesAtOnceAfterStartWithThePauseBeforeAndAfterEveryChunk)
{
    auto sessions = Make(10ms);
    const auto begin = now;
    sessions->Begin(alice, now);
    RunUntil(*sessions, begin + 100ms);

    // 5000 bytes: Start, Start, three chunks, Stop, Stop.
    ASSERT_EQ(sent.size(), 7u);
    // With 10 ms before and after each chunk, the first leaves at 10 ms, the others 20 ms apart at
    // 30 and 50, and the Stops one pause after the last, at 60. The next frame is due at 200 ms,
    // beyond this run.
    const std::vector<Clock::duration> offsets{0ms, 0ms, 10ms, 30ms, 50ms, 60ms, 60ms};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].at - begin, offsets[i]) << "datagram " << i;
        EXPECT_EQ(sent[i].address, alice);
        EXPECT_EQ(sent[i].port, 4099);
    }
    EXPECT_EQ(sessions->FramesSent(), 1u);
}

TEST_F(SendingSessionsTest, WithoutPauseAFrameIsOneBurstAndFramesFollowAtTheRate)
{
    auto sessions = Make(0ms, 5);
    const auto begin = now;
    sessions->Begin(alice, now);
    sessions->Begin(alice, now); // the client's request comes twice
    RunUntil(*sessions, begin + 1s - 1ms);
    EXPECT_EQ(sessions->FramesSent(), 5u);
    // Five frames, at 0, 200, 400, 600 and 800 ms, of seven datagrams each. The second Begin must
    // neither restart the frame nor add a second stream, or this count would be higher.
    ASSERT_EQ(sent.size(), 35u);
    for (std::size_t frame = 0; frame < 5; ++frame)
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(sent[frame * 7 + i].at - begin, frame * 200ms) << "frame " << frame << " datagram " << i;
}

TEST_F(SendingSessionsTest, StopEndsTheFrameUnderWayAndOtherClientsGoOn)
{
    auto sessions = Make(10ms, 5);
    sessions->Begin(alice, now);
    sessions->Begin(bob, now);
    RunUntil(*sessions, now + 15ms); // Start, Start and the first chunk out to each
    EXPECT_EQ(SentTo(alice), 3u);
    sessions->End(alice);
    // The second End finds no session and must stay silent: the log line is counted below and must
    // occur once.
    sessions->End(alice);
    RunUntil(*sessions, now + 1s);
    EXPECT_EQ(SentTo(alice), 3u);
    EXPECT_EQ(sessions->Peers(), 1u);
    // The clock now stands at 1015 ms. Bob's frames begun at 0 to 800 ms are finished; the one
    // begun at 1000 ms needs until 1060 ms and does not count yet, nor does the frame cut off for
    // alice.
    EXPECT_EQ(sessions->FramesSent(), 5u); // bob's
    EXPECT_EQ(std::count(log.begin(), log.end(), "stopped sending to 127.0.0.1 (ServerToClient-Stop)"), 1);
}

TEST_F(SendingSessionsTest, ASlowFrameIsNotCutShortTheNextDueFrameIsSkipped)
{
    source.frameSize = 10 * 2048; // 200 ms of pauses: longer than the 50 ms between frames
    auto sessions = Make(10ms, 20);
    sessions->Begin(alice, now);
    RunUntil(*sessions, now + 490ms); // frames at 0 and 250 ms, 200 ms each
    EXPECT_EQ(sessions->FramesSent(), 2u);
    // Ten chunks with two Starts and two Stops make 14 datagrams a frame, so a remainder would
    // mean a partial frame.
    EXPECT_EQ(sent.size() % 14, 0u) << "a frame was cut short";
    EXPECT_EQ(sessions->FramesSent(), sent.size() / 14);
    // A skipped frame is not even taken from the source.
    EXPECT_EQ(source.taken, sessions->FramesSent());
}

TEST_F(SendingSessionsTest, AFailingSendGivesUpThatClientWithItsReason)
{
    auto sessions = Make(0ms);
    failFor = bob;
    sessions->Begin(alice, now);
    sessions->Begin(bob, now);
    RunUntil(*sessions, now + 500ms);
    EXPECT_EQ(sessions->Peers(), 1u);
    // Three whole frames of seven datagrams, at 0, 200 and 400 ms: bob's failure costs alice
    // nothing.
    EXPECT_EQ(SentTo(alice), 21u);
    EXPECT_NE(std::find(log.begin(), log.end(), "stopped sending to 127.0.0.2: Socket Error # 10051\r\nNetwork is unreachable."), log.end());
}

TEST_F(SendingSessionsTest, ASourceFailureIsSaidOnceAndSendingResumesWhenItRecovers)
{
    auto sessions = Make(0ms);
    source.failing = true;
    sessions->Begin(alice, now);
    RunUntil(*sessions, now + 1s);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "no frame to send: Canvas does not allow drawing"), 1);
    source.failing = false;
    RunUntil(*sessions, now + 250ms);
    // One frame, not a burst making up for those missed during the failure.
    EXPECT_EQ(sessions->FramesSent(), 1u);
}

TEST_F(SendingSessionsTest, BeyondSixtyFourClientsTheOldestRequestMakesRoom)
{
    auto sessions = Make(0ms);
    for (std::uint32_t i = 0; i < SendingSessions::MaxWatchers; ++i) {
        sessions->Begin(htonl(0x0a000000 + i), now);
        now += 1ms;
    }
    sessions->Begin(htonl(0x0a000000), now); // asked again: now the newest request
    sessions->Begin(htonl(0x0a000000 + 64), now);
    EXPECT_EQ(sessions->Peers(), 64u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "stopped sending to 10.0.0.1 to make room for 10.0.0.64 (64 clients at most)"), 1);

    // A watcher sends nothing while it watches: silence longer than a sender may keep does not end
    // its session.
    sent.clear();
    RunUntil(*sessions, now + ReceivingSessions::SilenceLimit + 1s);
    EXPECT_EQ(sessions->Peers(), 64u);
    EXPECT_GT(SentTo(htonl(0x0a000000)), 0u);
    EXPECT_EQ(SentTo(htonl(0x0a000001)), 0u);
}

TEST_F(SendingSessionsTest, KeptFramesAreTheFramesSent)
{
    TempFolder temp;
    // Declared before the sessions, which get a pointer to it, so that it outlives them.
    FrameFolder keep(temp.Path(), "sent", FrameFolder::Naming::Numbered);
    auto sessions = Make(0ms, 5, &keep);
    sessions->Begin(alice, now);
    RunUntil(*sessions, now + 500ms);
    // Due at 0, 200 and 400 ms. Each file must be 5000 bytes, the bare frame without the records
    // that carry it.
    ASSERT_EQ(sessions->FramesSent(), 3u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(std::filesystem::file_size(temp / ("sent-00000" + std::to_string(i) + ".jpg")), 5000u);
    EXPECT_FALSE(std::filesystem::exists(temp / "sent-000004.jpg"));
}

} // namespace
