/*
 * Checks which received datagrams reach the frame receiver and as which call. HandleServerDatagram
 * is given raw bytes and two addresses, and a RecordingReceiver turns each resulting call into a
 * line of text that the tests compare. The table covers names, near misses and lengths with
 * matching addresses; the separate tests cover the address condition and an exception thrown by
 * the receiver. Two helpers build the datagrams, including ones that are too short or carry
 * unusual names.
 */
#include "Datagrams.h"
#include "LoopbackPeer.h"
#include "Recognition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Records the calls the receive handler makes.
struct RecordingReceiver : FrameReceiver {
    std::vector<std::string> calls;
    bool throwOnStart = false;
    void StartFrame(const TControlPacket& p) override
    {
        // Recorded before the throw, so a test can see that a failing Start was delivered.
        calls.push_back("Start " + std::to_string(p.ChunkCount) + " " + std::to_string(p.FrameSize));
        if (throwOnStart)
            throw std::runtime_error("handler failed");
    }
    void StoreChunk(const TChunkPacket& p) override
    {
        calls.push_back("Chunk " + std::to_string(p.ChunkIndex) + " " + std::to_string(p.DataSize));
    }
    void FinishFrame(const TControlPacket& p) override
    {
        calls.push_back("Stop " + std::to_string(p.ChunkCount));
    }
};

// Puts name at the front of size zero bytes, cut off if it is longer than the datagram. The
// integers a and b are written only if all 40 bytes of a control record exist; shorter datagrams
// carry just the name.
std::vector<std::uint8_t> NamedDatagram(std::string_view name, std::size_t size, std::int32_t a = 0,
                                        std::int32_t b = 0)
{
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), name.data(), std::min(name.size(), size));
    if (size >= 40) {
        // Borrows the packet builder's encoding of the integers. Only bytes 32 to 39 are copied,
        // so the name already in place stays as it is, even one that fills all 32 bytes and leaves
        // no NUL.
        const ControlBytes control = BuildControlPacket("", a, b);
        std::copy(control.begin() + 32, control.begin() + 40, bytes.begin() + 32);
    }
    return bytes;
}

struct RecognitionCase {
    const char* label;
    std::vector<std::uint8_t> datagram;
    const char* expectedCall; // nullptr: ignored
    friend void PrintTo(const RecognitionCase& c, std::ostream* out) { *out << c.label; }
};

class Recognition : public testing::TestWithParam<RecognitionCase> {};

// Both addresses are the same here, so the datagram's bytes alone decide. The comparison is with a
// list of one call, which also rules out a second one.
TEST_P(Recognition, CallsExactlyTheOperationTheNameSelects)
{
    const RecognitionCase& c = GetParam();
    RecordingReceiver receiver;
    HandleServerDatagram(c.datagram, Ipv4("127.0.0.1"), Ipv4("127.0.0.1"), receiver);
    if (c.expectedCall == nullptr)
        EXPECT_TRUE(receiver.calls.empty()) << c.label;
    else
        EXPECT_EQ(receiver.calls, std::vector<std::string>{c.expectedCall}) << c.label;
}

std::vector<std::uint8_t> ChunkDatagram(std::int32_t index, std::int32_t size, std::size_t length)
{
    // The data is limited to what a chunk can hold, while size itself is passed on as the declared
    // value. Resizing then cuts or extends the record: at length 2087 the last byte of DataSize is
    // gone.
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(std::clamp(size, 0, ChunkSize)), 7);
    std::vector<std::uint8_t> bytes = ChunkRecordDeclaring(index, size, data);
    bytes.resize(length, 0);
    return bytes;
}

// Names are matched by how they begin, with case respected: ServerToClient-Stopped counts as Stop,
// but Continue cut to 21 characters selects nothing. The row with StartXYZWVUTSRQPO fills the name
// field with 20 + 12 = 32 characters, so recognition must not depend on a NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, Recognition,
    testing::Values(
        RecognitionCase{"start", NamedDatagram("ServerToClient-Start", 40, 3, 5000), "Start 3 5000"},
        RecognitionCase{"stop", NamedDatagram("ServerToClient-Stop", 40, 3, 5000), "Stop 3"},
        RecognitionCase{"chunk", ChunkDatagram(2, 904, 2088), "Chunk 2 904"},
        RecognitionCase{"lower-case first letter", NamedDatagram("serverToClient-Start", 40, 3), nullptr},
        RecognitionCase{"Stopped taken as Stop", NamedDatagram("ServerToClient-Stopped", 40, 1), "Stop 1"},
        RecognitionCase{"Start followed by other characters",
                        NamedDatagram("ServerToClient-StartXYZWVUTSRQPO", 40, 2, 9), "Start 2 9"},
        RecognitionCase{"21 characters of Continue", NamedDatagram("ServerToClient-Contin", 2088),
                        nullptr},
        RecognitionCase{"ten bytes", NamedDatagram("ServerToCl", 10), nullptr},
        RecognitionCase{"client command", NamedDatagram("ClientToServer-Start", 40, 3, 5000), nullptr},
        RecognitionCase{"empty", {}, nullptr},
        RecognitionCase{"longer than the record", NamedDatagram("ServerToClient-Start", 100, 1, 2),
                        "Start 1 2"},
        // A recognised datagram shorter than its record is ignored instead of read past its end.
        RecognitionCase{"bare name of Stop", NamedDatagram("ServerToClient-Stop", 19), nullptr},
        RecognitionCase{"Start of 39 bytes", NamedDatagram("ServerToClient-Start", 39), nullptr},
        RecognitionCase{"chunk of 2087 bytes", ChunkDatagram(0, 10, 2087), nullptr},
        RecognitionCase{"chunk of 40 bytes", ChunkDatagram(0, 10, 40), nullptr}));

TEST(ReceiveHandler, HandlesOnlyTheServerAddressWhateverTheSourcePort)
{
    RecordingReceiver receiver;
    const auto start = NamedDatagram("ServerToClient-Start", 40, 1, 1);
    // With no address in the optional third argument, nothing is handled; the next call shows the
    // same for one that differs from the second. No port is passed at all, so it cannot influence
    // the outcome.
    HandleServerDatagram(start, Ipv4("127.0.0.1"), std::nullopt, receiver);
    HandleServerDatagram(start, Ipv4("127.0.0.2"), Ipv4("127.0.0.1"), receiver);
    EXPECT_TRUE(receiver.calls.empty());
    // The same datagram with equal addresses gets through, which shows that the addresses were
    // what held it back before.
    HandleServerDatagram(start, Ipv4("127.0.0.1"), Ipv4("127.0.0.1"), receiver);
    EXPECT_EQ(receiver.calls.size(), 1u);
}

// The exception must not leave HandleServerDatagram, and the Stop that follows must still be
// delivered to the same receiver. The final list holds both calls because the Start was noted
// before it threw.
TEST(ReceiveHandler, AnErrorEndsOnlyTheDatagramThatRaisedIt)
{
    RecordingReceiver receiver;
    receiver.throwOnStart = true;
    EXPECT_NO_THROW(HandleServerDatagram(NamedDatagram("ServerToClient-Start", 40, 1, 1),
                                         Ipv4("127.0.0.1"), Ipv4("127.0.0.1"), receiver));
    HandleServerDatagram(NamedDatagram("ServerToClient-Stop", 40, 1, 1), Ipv4("127.0.0.1"),
                         Ipv4("127.0.0.1"), receiver);
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"Start 1 1", "Stop 1"}));
}

} // namespace
