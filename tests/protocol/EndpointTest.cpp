#include "Emulation.h"
#include "LoopbackPeer.h"
#include "EndpointProbe.h"
#include "Recognition.h"
#include "ServerLink.h"
#include "net/ReceiveSocket.h"
#include "net/SocketError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <linux/filter.h>
#include <semaphore>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Whether a socket filter can be taken away again: qemu-user answers SO_DETACH_FILTER with
// "Protocol not available".
bool FiltersDetach()
{
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sock_filter keepAll = BPF_STMT(BPF_RET | BPF_K, 0xffffffff);
    const sock_fprog filter{1, &keepAll};
    const int unused = 0;
    const bool detached = setsockopt(probe, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0 &&
                          (setsockopt(probe, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 ||
                           errno != ENOPROTOOPT);
    close(probe);
    return detached;
}

// Sends `count` copies of the record to the port 16 at a time, waiting after each burst until the
// socket has drained, so none is dropped for a full buffer however slow the listener is.
bool SendInDrainedBursts(const LoopbackPeer& peer, std::uint16_t port, const ChunkBytes& record, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        peer.SendRecord(port, record);
        if (i % 16 == 15 && !AwaitSocketDrained(port))
            return false;
    }
    return AwaitSocketDrained(port);
}

// How many of the datagrams came from that address.
std::size_t CountFrom(const std::vector<Datagram>& datagrams, const char* address)
{
    return static_cast<std::size_t>(std::count_if(datagrams.begin(), datagrams.end(),
                                                  [&](const Datagram& d) { return d.SourceAddress == Ipv4(address); }));
}

struct Received {
    std::vector<Datagram> datagrams;
};

class EndpointTest : public testing::Test {
protected:
    std::uint16_t port = FreeUdpPort();
    Received received;
    std::function<void(const Datagram&)> onRead; // when set, replaces the recording
    UdpEndpoint endpoint{[this](const Datagram& d) {
        if (onRead)
            onRead(d);
        else
            received.datagrams.push_back(d);
    }};

    // Activates on the test's port; datagrams from 127.0.0.1 are queued unless told otherwise.
    void Activate(bool acceptLoopback = true)
    {
        if (acceptLoopback)
            endpoint.AcceptFrom(Ipv4("127.0.0.1"));
        endpoint.SetDefaultPort(port);
        endpoint.SetActive(true);
    }
};

TEST_F(EndpointTest, StartsInactiveWithPortZero)
{
    EXPECT_FALSE(endpoint.Active());
    EXPECT_EQ(endpoint.DefaultPort(), 0);
}

TEST_F(EndpointTest, PortInUseLeavesItInactiveWithTheBindMessage)
{
    LoopbackPeer holder("0.0.0.0", port);
    endpoint.SetDefaultPort(port);
    try {
        endpoint.SetActive(true);
        FAIL() << "bound a port that is in use";
    } catch (const EClientError& error) {
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(endpoint.Active());
}

TEST_F(EndpointTest, ActivateDeactivateActivateBindsTheFirstPortAgain)
{
    Activate();
    EXPECT_TRUE(endpoint.Active());
    endpoint.SetActive(true); // does nothing
    endpoint.SetActive(false);
    EXPECT_FALSE(endpoint.Active());
    endpoint.SetActive(false); // does nothing

    // The binding keeps its port: a new DefaultPort does not move it.
    endpoint.SetDefaultPort(static_cast<std::uint16_t>(port == 65535 ? 1 : port + 1));
    endpoint.SetActive(true);
    LoopbackPeer peer;
    peer.SendTo(port, "x", 1);
    EXPECT_TRUE(PumpUntil(endpoint, [&] { return received.datagrams.size() == 1; }));
}

TEST_F(EndpointTest, DeliversWholeDatagramsUpTo8192BytesAndDropsLongerOnes)
{
    Activate();
    LoopbackPeer peer;
    std::vector<std::uint8_t> longest(8192, 0x5A), tooLong(8193, 0x11);
    peer.SendTo(port, tooLong.data(), tooLong.size());
    peer.SendTo(port, longest.data(), longest.size());
    peer.SendTo(port, "", 0);
    ASSERT_TRUE(PumpUntil(endpoint, [&] { return received.datagrams.size() == 2; }));
    EXPECT_EQ(received.datagrams[0].Bytes, longest);
    EXPECT_EQ(received.datagrams[0].SourceAddress, Ipv4("127.0.0.1"));
    EXPECT_EQ(received.datagrams[0].SourcePort, peer.Port());
    EXPECT_TRUE(received.datagrams[1].Bytes.empty());
    EXPECT_EQ(EndpointProbe::Dropped(endpoint), 1u);
}

// The listener takes bursts from the socket at once and reuses the buffers of handled datagrams:
// long and short datagrams in turn, handled between bursts, must each arrive as they were sent.
TEST_F(EndpointTest, ReusedBuffersCarryOnlyTheirOwnDatagram)
{
    Activate();
    LoopbackPeer peer;
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t burst = 0; burst < 12; ++burst) {
        for (std::size_t i = 0; i < 40; ++i) {
            const std::size_t n = sent.size();
            sent.emplace_back(n % 2 == 0 ? 8192 - n : n % 37, static_cast<std::uint8_t>(n));
            peer.SendTo(port, sent.back().data(), sent.back().size());
        }
        ASSERT_TRUE(PumpUntil(endpoint, [&] { return received.datagrams.size() == sent.size(); }));
    }
    for (std::size_t n = 0; n < sent.size(); ++n)
        ASSERT_EQ(received.datagrams[n].Bytes, sent[n]) << "datagram " << n;
}

TEST_F(EndpointTest, BurstWhileTheOwnerIsBusyArrivesWhole)
{
    Activate();
    LoopbackPeer peer;
    const ChunkBytes chunk = BuildChunkPacket(Command::ServerToClientContinue, 0, {});
    // The owner is busy; the listener drains the socket into the queue, a burst at a time.
    ASSERT_TRUE(SendInDrainedBursts(peer, port, chunk, 208));
    EXPECT_TRUE(PumpUntil(endpoint, [&] { return received.datagrams.size() == 208; }));
}

TEST_F(EndpointTest, AThrowingHandlerDoesNotStopTheNextDatagram)
{
    int handled = 0;
    UdpEndpoint throwing([&](const Datagram&) {
        if (++handled == 1)
            throw std::runtime_error("first fails");
    });
    throwing.AcceptFrom(Ipv4("127.0.0.1"));
    throwing.SetDefaultPort(port);
    throwing.SetActive(true);
    LoopbackPeer peer;
    peer.SendTo(port, "a", 1);
    peer.SendTo(port, "b", 1);
    EXPECT_TRUE(PumpUntil(throwing, [&] { return handled == 2; }));
}

TEST_F(EndpointTest, DeactivationEndsTheListenerAndFreesThePort)
{
    Activate();
    endpoint.SetActive(false);
    EXPECT_FALSE(endpoint.Active());
    EXPECT_NO_THROW(LoopbackPeer("0.0.0.0", port)) << "the port is still bound";
}

TEST_F(EndpointTest, AListenerThatCannotStartFailsTheActivationAndLeavesItInactive)
{
    int starts = 0;
    UdpEndpoint failingOnce(
        [&](const Datagram& d) { received.datagrams.push_back(d); },
        [&](std::function<void()> listen) {
            if (++starts == 1)
                throw std::system_error(EAGAIN, std::generic_category());
            return UdpEndpoint::StartThread(std::move(listen));
        });
    failingOnce.AcceptFrom(Ipv4("127.0.0.1"));
    failingOnce.SetDefaultPort(port);
    try {
        failingOnce.SetActive(true);
        FAIL() << "activated without a listener";
    } catch (const EClientError& error) {
        EXPECT_STREQ(error.what(), "Cannot start the endpoint's listener thread: Resource temporarily unavailable");
    }
    EXPECT_FALSE(failingOnce.Active());
    { LoopbackPeer rebind("0.0.0.0", port); } // the socket was closed with the failure

    failingOnce.SetActive(true);
    LoopbackPeer peer;
    peer.SendTo(port, "x", 1);
    EXPECT_TRUE(PumpUntil(failingOnce, [&] { return received.datagrams.size() == 1; }));
}

// Other sources get a small allowance in the queue, for the handler to judge: a datagram that came
// before anything was accepted is handed over, and a stranger's flood, twice what the queue holds,
// takes no more than the allowance and leaves room for every datagram of the accepted source.
TEST_F(EndpointTest, StrangersTakeOnlyASmallAllowanceOfTheQueue)
{
    Activate(false);
    LoopbackPeer server, stranger("127.0.0.2");
    server.SendTo(port, "early", 5);
    ASSERT_TRUE(AwaitSocketDrained(port));

    endpoint.AcceptFrom(Ipv4("127.0.0.1"));
    const std::vector<std::uint8_t> flood(ChunkPacketSize, 0xEE);
    const std::size_t floodSize = 2 * UdpEndpoint::QueueLimit;
    for (std::size_t i = 0; i < floodSize; ++i) {
        stranger.SendTo(port, flood.data(), flood.size());
        if (i % 16 == 15)
            std::this_thread::yield();
    }
    // The flood drains before the server's chunks follow, a burst at a time: a full socket buffer
    // would drop them whatever the queue does.
    ASSERT_TRUE(AwaitSocketDrained(port));
    const ChunkBytes chunk = BuildChunkPacket(Command::ServerToClientContinue, 0, {});
    constexpr std::size_t FromServer = 208;
    ASSERT_TRUE(SendInDrainedBursts(server, port, chunk, FromServer));
    // The strangers' datagrams were queued before the server's chunks, so they are all handed over
    // by the time the last chunk is. "early" is judged when the listener comes to it, which on a
    // slow machine can be after the server was accepted: before, it took one place of the
    // allowance; after, it was the server's.
    ASSERT_TRUE(PumpUntil(endpoint, [&] { return CountFrom(received.datagrams, "127.0.0.1") == 1 + FromServer; }))
        << received.datagrams.size() << " datagrams handed over";
    const std::size_t strangersQueued = received.datagrams.size() - (1 + FromServer);
    EXPECT_GE(strangersQueued, UdpEndpoint::StrangerAllowance - 1);
    EXPECT_LE(strangersQueued, UdpEndpoint::StrangerAllowance);
    EXPECT_EQ(received.datagrams.front().Bytes, std::vector<std::uint8_t>({'e', 'a', 'r', 'l', 'y'}));
    // The rest of the flood was refused, but for what the kernel dropped before the listener came
    // to it: most of it, by the socket's filter.
    EXPECT_LE(EndpointProbe::Refused(endpoint), floodSize - strangersQueued);
    EXPECT_GT(EndpointProbe::Refused(endpoint), 0u);
    EXPECT_EQ(EndpointProbe::Dropped(endpoint), 0u);
}

// The receive buffer the system grants the endpoint's socket, in the kernel's own accounting.
int GrantedReceiveBuffer()
{
    UdpSocket probe;
    probe.RequestReceiveBuffer(ReceiveSocketBufferBytes);
    int granted = 0;
    socklen_t length = sizeof granted;
    if (getsockopt(probe.Descriptor(), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        throw std::runtime_error("cannot read the receive buffer's size");
    return granted;
}

// A listener kept off the processor: the stranger's flood, three times what the socket's buffer
// holds, comes while nothing reads the socket, and the server's burst after it must still find
// room there. The kernel lets only a sample of the flood in.
TEST_F(EndpointTest, AFloodWhileTheListenerIsStarvedLeavesTheSocketRoomForTheServer)
{
    std::binary_semaphore listenerHeld{0};
    UdpEndpoint starved([&](const Datagram& d) { received.datagrams.push_back(d); },
                        [&](std::function<void()> listen) {
                            return std::thread([&listenerHeld, listen = std::move(listen)] {
                                (void)listenerHeld.try_acquire_for(10s); // the limit only keeps a failed test from hanging
                                listen();
                            });
                        });
    starved.AcceptFrom(Ipv4("127.0.0.1"));
    starved.SetDefaultPort(port);
    starved.SetActive(true);

    LoopbackPeer server, stranger("127.0.0.2");
    const std::vector<std::uint8_t> flood(ChunkPacketSize, 0xEE);
    const std::size_t floodSize = 3 * static_cast<std::size_t>(GrantedReceiveBuffer()) / ChunkPacketSize;
    for (std::size_t i = 0; i < floodSize; ++i)
        stranger.SendTo(port, flood.data(), flood.size());
    const ChunkBytes chunk = BuildChunkPacket(Command::ServerToClientContinue, 0, {});
    constexpr std::size_t FromServer = 16;
    for (std::size_t i = 0; i < FromServer; ++i)
        server.SendRecord(port, chunk);
    listenerHeld.release();

    EXPECT_TRUE(PumpUntil(starved, [&] { return CountFrom(received.datagrams, "127.0.0.1") == FromServer; }))
        << CountFrom(received.datagrams, "127.0.0.1") << " of the server's " << FromServer << " datagrams arrived";
}

// Every datagram of the accepted source passes the kernel, and of another source only a sample,
// which still reaches the handler: once accepted at activation, and once moved there by AcceptFrom.
TEST_F(EndpointTest, TheKernelPassesEveryDatagramOfTheAcceptedSourceAndASampleOfAnother)
{
    for (const bool movedByAcceptFrom : {false, true}) {
        SCOPED_TRACE(movedByAcceptFrom ? "accepted source moved from 127.0.0.1" : "accepted at activation");
        received.datagrams.clear();
        endpoint.AcceptFrom(Ipv4(movedByAcceptFrom ? "127.0.0.1" : "127.0.0.2"));
        Activate(false);
        if (movedByAcceptFrom)
            endpoint.AcceptFrom(Ipv4("127.0.0.2"));

        LoopbackPeer accepted("127.0.0.2"), other("127.0.0.1");
        const ChunkBytes chunk = BuildChunkPacket(Command::ServerToClientContinue, 0, {});
        constexpr std::size_t FromAccepted = 208, FromOther = 320;
        ASSERT_TRUE(SendInDrainedBursts(accepted, port, chunk, FromAccepted));
        // Bursts of 16 handed over after each, so the listener's allowance never refuses one: only
        // the kernel drops them.
        for (std::size_t sent = 0; sent < FromOther; sent += 16) {
            ASSERT_TRUE(SendInDrainedBursts(other, port, chunk, 16));
            endpoint.DeliverPending(UdpEndpoint::QueueLimit);
        }
        EXPECT_TRUE(PumpUntil(endpoint, [&] { return CountFrom(received.datagrams, "127.0.0.2") == FromAccepted; }))
            << CountFrom(received.datagrams, "127.0.0.2") << " of " << FromAccepted << " arrived";
        endpoint.DeliverPending(UdpEndpoint::QueueLimit);
        const std::size_t fromOther = CountFrom(received.datagrams, "127.0.0.1");
        EXPECT_GE(fromOther, 1u) << "no datagram of another source reached the handler";
        EXPECT_LT(fromOther, FromOther / 4) << "the kernel let most of another source's datagrams through";
        endpoint.SetActive(false);
    }
}

// Of what the listener had queued when the endpoint is deactivated, the first datagram (the one
// the owner had been told of) is handled during deactivation, before it returns; the rest is
// dropped with the socket, and nothing is handled after it.
TEST_F(EndpointTest, DeactivationHandsOverTheFirstQueuedDatagramAndDropsTheRest)
{
    Activate();
    LoopbackPeer server;
    for (const char* text : {"a", "b", "c"})
        server.SendTo(port, text, 1);
    ASSERT_TRUE(AwaitSocketDrained(port));
    EXPECT_TRUE(received.datagrams.empty());
    endpoint.SetActive(false);
    ASSERT_EQ(received.datagrams.size(), 1u);
    EXPECT_EQ(received.datagrams[0].Bytes, std::vector<std::uint8_t>{'a'});
    EXPECT_EQ(endpoint.DeliverPending(10), 0u);
    Activate(); // and nothing of it comes back with the next activation
    EXPECT_EQ(endpoint.DeliverPending(10), 0u);
    endpoint.SetActive(false);
}

TEST_F(EndpointTest, SendingWhileInactiveIsRefused)
{
    EXPECT_THROW(endpoint.SendTo(Ipv4("127.0.0.1"), port, "x", 1), EClientError);
}

class ServerLinkTest : public EndpointTest {
protected:
    LoopbackPeer server{"127.0.0.1"};
    std::string hostText = "127.0.0.1";
    // No name is looked up for real here: every name is unknown.
    ServerLink link{endpoint,
                    [](const std::string&) -> std::uint32_t { throw ESocketError(HostNotFoundCode, "Host not found."); },
                    server.Port()};

    // One record, sent as a handler of one record sends it: the host text looked up, then the send.
    void SendToServer(const void* record, std::size_t length) { link.SendToServer(link.Resolve(hostText), record, length); }
};

TEST_F(ServerLinkTest, SendsExactlyTheRecordFromTheBoundPortToTheServerPort)
{
    Activate();
    EXPECT_FALSE(link.ServerAddress().has_value());
    const ControlBytes record = BuildControlPacket(Command::ServerToClientStart);
    SendToServer(record.data(), record.size());
    const auto got = server.Receive(1s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<std::uint8_t>(record.begin(), record.end()));
    EXPECT_EQ(link.ServerAddress(), Ipv4("127.0.0.1"));
}

TEST_F(ServerLinkTest, EachLookupOfTheHostTextMakesTheServerAddress)
{
    Activate();
    LoopbackPeer second("127.0.0.2", server.Port());
    const ControlBytes record = BuildControlPacket(Command::ClientToServerClean);
    SendToServer(record.data(), record.size());
    hostText = "127.0.0.2";
    SendToServer(record.data(), record.size());
    EXPECT_TRUE(server.Receive(1s).has_value());
    EXPECT_TRUE(second.Receive(1s).has_value());
    EXPECT_FALSE(server.Receive(100ms).has_value());
    EXPECT_EQ(link.ServerAddress(), Ipv4("127.0.0.2"));
    EXPECT_EQ(link.Resolve("LocalHost"), Ipv4("127.0.0.1"));
    EXPECT_EQ(link.ServerAddress(), Ipv4("127.0.0.1")) << "made by the lookup, before any send";
}

TEST_F(ServerLinkTest, UnknownHostFailsWithHostNotFoundAndKeepsTheServerAddress)
{
    Activate();
    const ControlBytes record = BuildControlPacket(Command::ServerToClientStop);
    SendToServer(record.data(), record.size());
    hostText = "no-such-host.invalid";
    try {
        SendToServer(record.data(), record.size());
        FAIL();
    } catch (const ESocketError& error) {
        EXPECT_STREQ(error.what(), "Socket Error # 11001\r\nHost not found.");
    }
    EXPECT_EQ(link.ServerAddress(), Ipv4("127.0.0.1"));
}

TEST_F(ServerLinkTest, ADatagramTooLongForTheNetworkIsPackageSizeTooBig)
{
    Activate();
    std::vector<std::uint8_t> huge(70000);
    try {
        SendToServer(huge.data(), huge.size());
        FAIL();
    } catch (const EClientError& error) {
        EXPECT_STREQ(error.what(), "Package Size Too Big.");
    }
}

// The receive side end to end: only datagrams from the address of the latest send are handled.
TEST_F(ServerLinkTest, OnlyTheServerAddressOfTheLatestSendIsHandled)
{
    struct Counter : FrameReceiver {
        int starts = 0;
        void StartFrame(const TControlPacket&) override { ++starts; }
        void StoreChunk(const TChunkPacket&) override {}
        void FinishFrame(const TControlPacket&) override {}
    } counter;
    std::vector<std::uint32_t> ends; // the source of every frame end handled: the marker that all before it was
    std::size_t delivered = 0;
    onRead = [&](const Datagram& d) {
        ++delivered;
        HandleServerDatagram(d.Bytes, d.SourceAddress, link.ServerAddress(), counter);
        if (RecognizeServerCommand(d.Bytes) == ServerCommand::FrameEnd && d.SourceAddress == link.ServerAddress())
            ends.push_back(d.SourceAddress);
    };
    Activate(false);
    const ControlBytes start = BuildControlPacket(Command::ServerToClientStart, 1, 1);
    const ControlBytes end = BuildControlPacket(Command::ServerToClientStop);
    // The server's frame end comes after everything else it and the others sent: once it is
    // handled, so is all that was going to be.
    const auto settleAfterEndFrom = [&](const LoopbackPeer& from) {
        from.SendRecord(port, end);
        return PumpUntil(endpoint, [&, expected = ends.size() + 1] { return ends.size() == expected; });
    };
    LoopbackPeer other("127.0.0.2");
    server.SendRecord(port, start); // before any send: ignored by the handler, which gets it
    ASSERT_TRUE(PumpUntil(endpoint, [&] { return delivered == 1; }));
    EXPECT_EQ(counter.starts, 0);

    SendToServer(start.data(), start.size());
    server.SendRecord(port, start);
    other.SendRecord(port, start); // another host: ignored
    LoopbackPeer otherPort("127.0.0.1"); // the same host from another port: handled
    otherPort.SendRecord(port, start);
    ASSERT_TRUE(settleAfterEndFrom(server));
    EXPECT_EQ(counter.starts, 2);

    hostText = "127.0.0.2";
    SendToServer(start.data(), start.size());
    server.SendRecord(port, start); // the former host: now ignored
    other.SendRecord(port, start);
    ASSERT_TRUE(settleAfterEndFrom(other));
    EXPECT_EQ(counter.starts, 3);
}

// While a send looks a name up, the kernel's filter lets every source through: what the new
// server sends meanwhile is all there for the handler once the send has made it the server.
TEST_F(EndpointTest, WhatComesWhileANameIsLookedUpPassesTheFilterWhole)
{
    if (const auto why = UnderEmulation(); why && !FiltersDetach())
        GTEST_SKIP() << "SO_DETACH_FILTER answers \"Protocol not available\", so the sampling filter stays on: " << *why;
    LoopbackPeer server("127.0.0.1"), newServer("127.0.0.2");
    std::string hostText = "127.0.0.1";
    constexpr std::size_t FromNewServer = 48; // within the listener's allowance for others
    ServerLink link{endpoint,
                    [&](const std::string& name) -> std::uint32_t {
                        if (name != "new.test")
                            throw ESocketError(HostNotFoundCode, "Host not found.");
                        for (std::size_t i = 0; i < FromNewServer; ++i)
                            newServer.SendTo(port, "n", 1);
                        EXPECT_TRUE(AwaitSocketDrained(port));
                        return Ipv4("127.0.0.2");
                    },
                    server.Port()};
    Activate(false);
    const ControlBytes request = BuildControlPacket(Command::ServerToClientStart);
    const auto SendToServer = [&](const void* record, std::size_t length) {
        link.SendToServer(link.Resolve(hostText), record, length);
    };
    SendToServer(request.data(), request.size()); // 127.0.0.1 accepted: others are sampled now
    hostText = "new.test";
    SendToServer(request.data(), request.size());
    ASSERT_TRUE(PumpUntil(endpoint, [&] { return received.datagrams.size() == FromNewServer; }))
        << received.datagrams.size() << " of the new server's datagrams handed over";

    hostText = "unknown.test"; // a lookup that fails leaves the filter as it was
    EXPECT_THROW(SendToServer(request.data(), request.size()), ESocketError);
    LoopbackPeer stranger("127.0.0.3");
    for (int i = 0; i < 320; ++i)
        stranger.SendTo(port, "s", 1);
    ASSERT_TRUE(AwaitSocketDrained(port));
    endpoint.DeliverPending(UdpEndpoint::QueueLimit);
    EXPECT_LT(received.datagrams.size(), FromNewServer + 80) << "the filter stayed open after a failed lookup";
}

} // namespace
