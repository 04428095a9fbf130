#pragma once
// The program's one UDP endpoint: bound to DefaultPort on all IPv4 addresses while active, it
// sends from that socket and receives on it.
//
// A listener thread moves arriving datagrams from the socket into a bounded queue (a Mailbox), a
// burst at a time (one system call, one post and at most one wake-up of the owner for many
// datagrams); the owner's thread hands them to the handler one at a time (DeliverPending), so
// the handler never runs on the listener thread and never beside other work of the owner. Why a queue: the kernel keeps only
// about 48 datagrams of 2088 bytes per socket, and the owner's thread is often busy for a second
// (a tick) while the server bursts a whole frame.
//
// The listener queues every datagram of the accepted source (the server address the owner last
// looked up; none before the first lookup), and of other sources only a small allowance at a time,
// so a stranger's flood cannot push the server's datagrams out of the queue. Datagrams of another
// source are not refused outright: one may come from the host the next lookup will make the server
// address, and the owner's handler, which checks every source itself, judges them then.
//
// Once a source is accepted, a filter the kernel runs on the socket lets through only a random
// sample of the other sources' datagrams (one in StrangerSample): a flood would otherwise fill
// the socket's receive buffer whenever the listener is kept off the processor, and the server's
// datagrams arriving then would be lost before the listener could tell them apart. Where the
// kernel cannot filter, the listener's allowance alone protects the queue.

#include "Mailbox.h"
#include "WakeUpEvent.h"
#include "net/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct Datagram {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t SourceAddress = 0; // network byte order
    std::uint16_t SourcePort = 0;
};

class UdpEndpoint {
public:
    static constexpr std::size_t BufferSize = 8192;      // longest datagram delivered
    static constexpr std::size_t QueueLimit = 4096;      // datagrams waiting for the owner
    static constexpr std::size_t QueueByteLimit = 16u << 20;
    static constexpr std::size_t StrangerAllowance = 64; // queued at once from other sources
    static constexpr std::uint32_t StrangerSample = 16;   // one in this many passes the kernel
    static constexpr std::size_t ReceiveBatch = 64;      // datagrams taken from the socket at once
    static constexpr std::size_t SpareBuffers = 256;     // handled datagrams' buffers kept for reuse

    using ReadHandler = std::function<void(const Datagram&)>;
    // Starts the listener thread running `listen`; throws std::system_error when it cannot.
    using ThreadStart = std::function<std::thread(std::function<void()> listen)>;
    static std::thread StartThread(std::function<void()> listen);

    explicit UdpEndpoint(ReadHandler onUDPRead, ThreadStart startThread = StartThread);
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    std::uint16_t DefaultPort() const noexcept { return defaultPort_; }
    void SetDefaultPort(std::uint16_t port) noexcept { defaultPort_ = port; }

    // The first activation fixes the binding's port from DefaultPort; later ones bind it again.
    // Activating an active endpoint, or deactivating an inactive one, does nothing.
    // Deactivation ends the listener, then hands the datagram already handed over (the first
    // waiting) to the handler, as a handler call under way would finish; the rest of the queue
    // and what is still in the socket are dropped with it.
    // An activation that fails (bind, or a listener thread that cannot start) leaves it inactive.
    bool Active() const noexcept { return socket_ != nullptr; }
    void SetActive(bool active);

    // From now on every datagram whose source IPv4 address (network order) is `address` is
    // queued, whatever its port, and the kernel's filter favours it. Callable from any thread at
    // any time.
    void AcceptFrom(std::uint32_t address) noexcept;
    // A send is about to look a name up: until AcceptFrom says what it named, a datagram of any
    // source may be the new server's, so the kernel lets every one through again (the
    // listener's allowance still bounds what others queue). Callable from any thread.
    void ExpectNewSource() noexcept;

    // Sends from the bound socket; only while active.
    void SendTo(std::uint32_t address, std::uint16_t port, const void* data, std::size_t length);

    // Readable while datagrams wait for DeliverPending; one descriptor for the endpoint's life,
    // for the owner's event loop to watch.
    int PendingDescriptor() const noexcept { return pendingEvent_.Descriptor(); }

    // Hands up to maxCount queued datagrams to the handler, one at a time, on the calling
    // thread, of those queued by the one time a call takes from the listener; what the listener
    // queues after that makes PendingDescriptor readable again. Whatever the handler raises is
    // discarded: the next datagram is handled normally. Returns how many were handed over.
    std::size_t DeliverPending(std::size_t maxCount);

private:
    friend struct EndpointProbe; // the tests' look at what the listener dropped and refused

    struct Queued {
        Datagram datagram;
        bool stranger; // not from the accepted source when it came
    };
    using ByteBuffers = std::vector<std::vector<std::uint8_t>>;

    void Listen(UdpSocket& socket);
    bool FromAcceptedSource(std::uint32_t address) const noexcept;
    // Sets the kernel's filter for the accepted source, if any; under socketMutex_.
    void FavourAcceptedSource(UdpSocket& socket) const noexcept;
    // Queues what one reception took (emptying batch); what is refused or dropped, and the
    // buffers the owner has finished with, go to spare for the next reception. Listener only.
    void Enqueue(std::vector<Queued>& batch, ByteBuffers& spare);
    // Forgets everything waiting, when the listener has ended.
    void DropWaiting();
    // Ends the listener and closes the socket; hands the first datagram waiting to the handler first, or drops it.
    void Deactivate(bool handOverFirst);

    // Beyond every IPv4 address: nothing is accepted.
    static constexpr std::uint64_t NoSource = std::uint64_t{1} << 32;

    ReadHandler onUDPRead_;
    ThreadStart startThread_;
    std::uint16_t defaultPort_ = 0;
    std::optional<std::uint16_t> bindingPort_;
    // Guards socket_ against AcceptFrom on another thread, and keeps the kernel's filter in step
    // with acceptedSource_.
    std::mutex socketMutex_;
    bool filterOpen_ = false; // ExpectNewSource took the kernel's filter away; under socketMutex_
    std::unique_ptr<UdpSocket> socket_;
    std::thread listener_;
    std::atomic<bool> stopping_{false};
    bool handingOver_ = false; // deactivation hands the queue to the handler
    std::atomic<std::uint64_t> acceptedSource_{NoSource};
    WakeUpEvent stopEvent_;
    WakeUpEvent pendingEvent_;

    // What the listener admitted and the owner has not yet taken; its first post after a take
    // signals pendingEvent_.
    Mailbox<std::deque<Queued>> incoming_{[this] { pendingEvent_.Signal(); }};
    std::deque<Queued> taken_; // taken from incoming_, not yet handed over; the owner's own
    // Admitted and not yet handed over, wherever they wait: only the listener adds, so its
    // checks against the limits cannot be overtaken; the owner only takes away.
    std::atomic<std::size_t> waitingCount_{0};
    std::atomic<std::size_t> waitingBytes_{0};
    std::atomic<std::size_t> waitingStrangers_{0};
    // Buffers of handled datagrams, reused by the listener instead of a new one per datagram;
    // finished_ gathers them on the owner's side until the end of a DeliverPending.
    Mailbox<ByteBuffers> returned_{[] {}};
    ByteBuffers finished_;
    // Datagrams dropped because they were too long or the queue was full; datagrams refused
    // because they did not come from the accepted source and the strangers' allowance was taken.
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> refused_{0};
};
