/*
 * Drives the server's receiving side without a socket or a real clock. Records built by the
 * client's own functions are recognized and handed to the sessions together with a sender and a
 * time, and the results are read from the counters, the log lines and the files on disk. Time
 * moves only when a test changes now, so the timeouts are exact and nothing waits. The last two
 * tests use the frame folder alone.
 */
#include "Datagrams.h"
#include "Files.h"
#include "FrameRecords.h"
#include "ReceivingSessions.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <iterator>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Chunk index of the frame as the client sends it: after its two Start records.
Bytes Chunk(std::int32_t index, const Bytes& frame)
{
    // The index must be below the frame's chunk count; one past it would pick a Stop record
    // instead.
    return FrameRecords(frame, ClientToServerFrame)[static_cast<std::size_t>(index) + 2];
}

// The order of the members matters: folder needs the path of temp, and sessions keeps a pointer to
// folder and a callback that writes to log. Declared last of these, sessions is built after them
// and destroyed before them.
class ReceivingSessionsTest : public testing::Test {
protected:
    TempFolder temp;
    std::vector<std::string> log;
    FrameFolder folder{temp.Path() / "frames", "frame", FrameFolder::Naming::Numbered};
    ReceivingSessions sessions{&folder, [this](const std::string& line) { log.push_back(line); }};
    // Addresses are in network byte order, so on a little-endian machine the lowest byte is the
    // first one printed in the log. Both peers use the same port, so only the address tells them
    // apart.
    const PeerAddress alice{0x0100007f, 4000};
    const PeerAddress bob{0x0200007f, 4000};
    Clock::time_point now{};

    void Deliver(const Bytes& datagram, const PeerAddress& from)
    {
        sessions.Handle(RecognizeClientCommand(datagram), datagram, from, now);
    }

    // The client's sequence, chunks in the order given (a missing index is lost on the way).
    void SendFrame(const Bytes& frame, const std::vector<std::int32_t>& chunks, const PeerAddress& from)
    {
        const std::vector<RecordBytes> records = FrameRecords(frame, ClientToServerFrame);
        Deliver(records.front(), from);
        Deliver(records[1], from);
        for (const auto index : chunks)
            Deliver(records[static_cast<std::size_t>(index) + 2], from);
        Deliver(records[records.size() - 2], from);
        Deliver(records.back(), from);
    }
};

TEST_F(ReceivingSessionsTest, CompleteFramesAreWrittenNumberedAndIncompleteOnesCountedAsDropped)
{
    // These make three, two and two chunks. The frame called lost is sent with chunk 1 only, so
    // its Stop finds it incomplete.
    const Bytes first(5000, 0x11), second(4096, 0x22), lost(3000, 0x33);
    SendFrame(first, {2, 0, 1}, alice);
    SendFrame(lost, {1}, alice);
    // Chunk 1 comes twice and must not spoil the frame. The file is number 2 although it is the
    // third frame sent, because a dropped frame uses up no number.
    SendFrame(second, {0, 1, 1}, alice);

    EXPECT_EQ(sessions.FramesComplete(), 2u);
    EXPECT_EQ(sessions.FramesDropped(), 1u);
    EXPECT_EQ(ReadBytes(temp / "frames/frame-000001.jpg"), first);
    EXPECT_EQ(ReadBytes(temp / "frames/frame-000002.jpg"), second);
    EXPECT_FALSE(std::filesystem::exists(temp / "frames/frame-000003.jpg"));
    EXPECT_TRUE(std::filesystem::is_empty(temp / "frames") == false);
    // Catches a leftover .partial file, the name a frame has while it is being written.
    for (const auto& entry : std::filesystem::directory_iterator(temp / "frames"))
        EXPECT_EQ(entry.path().extension(), ".jpg") << "left behind: " << entry.path();
}

TEST_F(ReceivingSessionsTest, AFrameWhoseStopWasLostIsDroppedWhenTheNextOneStarts)
{
    const Bytes frame(3000, 0x44);
    Deliver(ControlRecord(Command::ClientToServerStart, 2, 3000), alice);
    Deliver(Chunk(0, frame), alice);
    SendFrame(frame, {0, 1}, alice);
    // SendFrame opens with two Starts. The first drops the unfinished frame; the second must not
    // count as another drop.
    EXPECT_EQ(sessions.FramesDropped(), 1u);
    EXPECT_EQ(sessions.FramesComplete(), 1u);
}

TEST_F(ReceivingSessionsTest, ClientsAreKeptApartAndCleanEndsOnlyTheSessionOfItsSender)
{
    const Bytes fromAlice(3000, 0xaa), fromBob(3000, 0xbb);
    // Interleaved: each client's chunks must land in its own frame.
    Deliver(ControlRecord(Command::ClientToServerStart, 2, 3000), alice);
    Deliver(ControlRecord(Command::ClientToServerStart, 2, 3000), bob);
    Deliver(Chunk(0, fromAlice), alice);
    Deliver(Chunk(0, fromBob), bob);
    Deliver(Chunk(1, fromBob), bob);
    Deliver(Chunk(1, fromAlice), alice);
    EXPECT_EQ(sessions.Peers(), 2u);
    Deliver(ControlRecord(Command::ClientToServerStop, 2, 3000), bob);
    Deliver(ControlRecord(Command::ClientToServerClean, 0, 0), alice);
    // The second Clean finds no session to end, so it must neither touch bob's nor log the ending
    // again.
    Deliver(ControlRecord(Command::ClientToServerClean, 0, 0), alice);
    EXPECT_EQ(sessions.Peers(), 1u);
    // Alice's open frame went with her session: her Stop finds nothing to finish.
    Deliver(ControlRecord(Command::ClientToServerStop, 2, 3000), alice);
    EXPECT_EQ(sessions.FramesComplete(), 1u);
    EXPECT_EQ(ReadBytes(temp / "frames/frame-000001.jpg"), fromBob);
    EXPECT_EQ(std::count(log.begin(), log.end(), "127.0.0.1:4000 ended its session (ClientToServer-Clean)"), 1);
}

// A record cut short is ignored before any session is opened for its sender; a whole one of the
// same kind opens one.
TEST_F(ReceivingSessionsTest, ARecordCutShortOpensNoSession)
{
    const Bytes frame(3000, 0x55);
    for (Bytes record : {ControlRecord(Command::ClientToServerStart, 2, 3000), Chunk(0, frame),
                         ControlRecord(Command::ClientToServerStop, 2, 3000)}) {
        const Bytes whole = record;
        // One byte less leaves the command name readable, so the record is still recognized and
        // only its length can rule it out.
        record.pop_back();
        Deliver(record, alice);
        EXPECT_EQ(sessions.Peers(), 0u) << std::string(whole.begin(), whole.begin() + 20);
        Deliver(whole, bob);
        EXPECT_EQ(sessions.Peers(), 1u);
        // Ends bob's session, so that the next round's check for no peers starts from none.
        Deliver(ControlRecord(Command::ClientToServerClean, 0, 0), bob);
    }
}

TEST_F(ReceivingSessionsTest, AClientSilentForTenSecondsIsForgottenWithTheFrameItLeftOpen)
{
    const Bytes frame(3000, 0x55);
    Deliver(ControlRecord(Command::ClientToServerStart, 2, 3000), alice);
    Deliver(Chunk(0, frame), alice);
    now += 5s;
    SendFrame(frame, {0, 1}, bob);
    // Alice was last heard at 0 s and bob at 5 s. This call is at 9.999 s, one millisecond short
    // of her limit; the next, at exactly 10 s, forgets her and keeps bob, silent for only 5 s.
    sessions.ForgetSilent(now + 10s - 5s - 1ms);
    EXPECT_EQ(sessions.Peers(), 2u);

    sessions.ForgetSilent(now + 5s);
    EXPECT_EQ(sessions.Peers(), 1u);
    EXPECT_EQ(sessions.FramesDropped(), 1u); // alice's half frame
    EXPECT_EQ(std::count(log.begin(), log.end(), "forgot 127.0.0.1:4000 after 10 s without a datagram"), 1);

    // She comes back: a new session, her old chunk is gone with the old one.
    now += 5s;
    // A chunk opens a session even without a Start, but chunk 1 alone cannot complete the frame at
    // the Stop that follows.
    Deliver(Chunk(1, frame), alice);
    Deliver(ControlRecord(Command::ClientToServerStop, 2, 3000), alice);
    EXPECT_EQ(sessions.FramesComplete(), 1u); // bob's
    // The time is now 15 s: bob reaches his ten seconds and goes, while alice, heard at 10 s,
    // stays. The dropped count is still 1, so her stray chunk and Stop added nothing to it.
    sessions.ForgetSilent(now + 5s);
    EXPECT_EQ(sessions.Peers(), 1u);
    EXPECT_EQ(sessions.FramesDropped(), 1u) << "bob left no frame open";
}

TEST_F(ReceivingSessionsTest, BeyondSixtyFourClientsTheOneHeardFromLeastRecentlyMakesRoom)
{
    const Bytes frame(100, 0x66);
    // The sum is made in host order and then converted, so that i counts up in the last part of
    // the printed address.
    const auto client = [](std::uint32_t i) { return PeerAddress{htonl(0x0a000000 + i), 4000}; };
    for (std::uint32_t i = 0; i < ReceivingSessions::MaxSenders; ++i) {
        SendFrame(frame, {0}, client(i));
        now += 1ms;
    }
    // Client 0 was the oldest until this frame. Now client 1, heard at 1 ms, is, and it is the one
    // the log line below names.
    SendFrame(frame, {0}, client(0)); // heard again: now the newest
    EXPECT_EQ(sessions.Peers(), 64u);

    SendFrame(frame, {0}, client(64));
    EXPECT_EQ(sessions.Peers(), 64u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "forgot 10.0.0.1:4000 to make room for 10.0.0.64:4000 (64 clients at most)"), 1);
    // 64 first frames, the second one from client 0 and the one from client 64.
    EXPECT_EQ(sessions.FramesComplete(), 66u);
}

TEST(FrameFolderLatestOnly, EachFrameReplacesTheLastAsLatestJpg)
{
    TempFolder temp;
    FrameFolder folder(temp.Path(), "frame", FrameFolder::Naming::LatestOnly);
    folder.Write(Bytes(10, 1));
    folder.Write(Bytes(20, 2));
    EXPECT_EQ(ReadBytes(temp / "latest.jpg"), Bytes(20, 2));
    // Counts the folder's entries: one means that neither the first frame nor a partial file
    // stayed beside latest.jpg.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(FrameFolderFailure, AFileThatCannotBeWrittenSaysWhichAndWhy)
{
    TempFolder temp;
    FrameFolder folder(temp.Path(), "frame", FrameFolder::Naming::Numbered);
    std::filesystem::create_directory(temp / "frame-000001.jpg.partial"); // in the way of the file
    try {
        folder.Write(Bytes(10, 1));
        // The check of the message runs only in the catch block, so without this line a write that
        // succeeds would pass the test unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("frame-000001.jpg.partial: Is a directory"), std::string::npos) << error.what();
    }
}

} // namespace
