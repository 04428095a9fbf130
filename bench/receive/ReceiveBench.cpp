// The receive path from a loopback server: the endpoint's listener thread and queue, then the
// owner thread recognising each datagram and reassembling frames, as the window does.
//   Burst: a frame of 200 datagrams sent at once while the owner thread is blocked for a second
//   (a tick); all of them must be waiting when it comes back.
//   Sustained: frames of a 1080p desktop (Start twice, 62 chunks, Stop twice) sent at rising
//   rates while the owner is idle; the largest rate at which every datagram is handled.
//   CpuPerDatagram: the processor time of the listener thread and of the owner thread per
//   datagram, for frames sent at once and datagram by datagram.
//   RecogniseAndReassemble: the owner thread's work for such a frame alone, in memory.
#include "BenchClock.h"
#include "Datagrams.h"
#include "FrameReassembly.h"
#include "Recognition.h"
#include "UdpEndpoint.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ChunksPer1080pFrame = 62;

// A loopback port free at this moment, for the endpoint to bind.
std::uint16_t FreeLoopbackPort()
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free loopback port");
    close(probe);
    return ntohs(address.sin_port);
}

// The datagrams of one frame of whole chunks as the server sends them.
std::vector<std::vector<std::uint8_t>> FrameDatagrams(int chunks)
{
    return ServerFrameDatagrams(std::vector<std::uint8_t>(static_cast<std::size_t>(chunks) * ChunkSize, 0x5A));
}

// The client side: endpoint, recognition and reassembly; counts what the owner thread handled.
struct Receiver {
    explicit Receiver(UdpEndpoint::ThreadStart startListener = UdpEndpoint::StartThread)
        : endpoint([this](const Datagram& datagram) {
              ++handled;
              HandleServerDatagram(datagram.Bytes, datagram.SourceAddress, htonl(INADDR_LOOPBACK), reassembly);
          }, std::move(startListener))
    {
        endpoint.SetDefaultPort(port);
        endpoint.SetActive(true);
        // The window has sent to the server before anything of it is taken in.
        endpoint.AcceptFrom(htonl(INADDR_LOOPBACK));
    }

    std::uint16_t port = FreeLoopbackPort();
    std::atomic<std::uint64_t> handled{0};
    std::atomic<std::uint64_t> framesShown{0};
    FrameReassembly reassembly{[this](std::span<const std::uint8_t>) { ++framesShown; }};
    UdpEndpoint endpoint;
};

// The owner thread while the window is idle: waits on the endpoint and handles what is queued.
class IdleOwner {
public:
    explicit IdleOwner(Receiver& receiver)
        : thread_([this, &receiver] {
              pollfd wait{receiver.endpoint.PendingDescriptor(), POLLIN, 0};
              while (!stop_) {
                  if (poll(&wait, 1, 20) > 0)
                      receiver.endpoint.DeliverPending(64);
              }
          })
    {
    }
    ~IdleOwner()
    {
        stop_ = true;
        thread_.join();
    }
    std::chrono::nanoseconds CpuTime() { return ThreadCpuTime(thread_.native_handle()); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Sender {
    int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    explicit Sender(std::uint16_t port)
    {
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(port);
    }
    ~Sender() { close(socket); }
    void Send(const std::vector<std::uint8_t>& datagram)
    {
        sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    // Sends count datagrams of frame from next on (wrapping) in as few calls as the kernel
    // takes: one call per datagram would make the sender, not the receiver, the limit.
    std::size_t SendBatch(const std::vector<std::vector<std::uint8_t>>& frame, std::size_t next, std::size_t count)
    {
        std::vector<iovec> pieces(count);
        std::vector<mmsghdr> messages(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto& datagram = frame[(next + i) % frame.size()];
            pieces[i] = {const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &target;
            messages[i].msg_hdr.msg_namelen = sizeof target;
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t sent = 0;
        while (sent < count) {
            const int done = sendmmsg(socket, messages.data() + sent, static_cast<unsigned>(count - sent), 0);
            if (done <= 0)
                break;
            sent += static_cast<std::size_t>(done);
        }
        return sent;
    }
};

void BM_BurstWhileOwnerBlocked(benchmark::State& state)
{
    const auto datagrams = FrameDatagrams(196); // 200 datagrams with the four control records
    for (auto _ : state) {
        Receiver receiver;
        Sender sender(receiver.port);
        for (const auto& datagram : datagrams)
            sender.Send(datagram);
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the owner thread busy with a tick
        while (receiver.endpoint.DeliverPending(1024) > 0) {
        }
        state.counters["sent"] = static_cast<double>(datagrams.size());
        state.counters["arrived"] = static_cast<double>(receiver.handled.load());
        state.counters["frame_shown"] = static_cast<double>(receiver.framesShown.load());
    }
}
BENCHMARK(BM_BurstWhileOwnerBlocked)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

struct RateStep {
    double offered = 0;  // datagrams per second asked of the sender
    double achieved = 0; // what the sender managed
    std::uint64_t sent = 0, handled = 0;
};

// On loopback a sender's own system call also carries the datagram through the kernel's receive
// path, so one sending thread cannot offer more than about 130k datagrams a second here: the
// rate is split between several, each sending whole frames from a socket of its own.
constexpr int SendingThreads = 3;

// Sends whole frames for a bounded time at rate datagrams per second in all, in 1 ms batches,
// then waits until the owner has handled everything it is going to.
RateStep RunAtRate(double rate, std::chrono::milliseconds duration)
{
    Receiver receiver;
    IdleOwner owner(receiver);
    const auto frame = FrameDatagrams(ChunksPer1080pFrame);
    RateStep step{rate};
    std::atomic<std::uint64_t> sent{0};
    const auto begin = Clock::now();
    const auto end = begin + duration;
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < SendingThreads; ++t)
            senders.emplace_back([&] {
                Sender sender(receiver.port);
                const double share = rate / SendingThreads;
                std::uint64_t mine = 0;
                std::size_t next = 0;
                for (auto now = begin; now < end; now = Clock::now()) {
                    const auto due =
                        static_cast<std::uint64_t>(std::chrono::duration<double>(now - begin).count() * share);
                    if (mine < due) {
                        const std::size_t count = sender.SendBatch(frame, next, due - mine);
                        next = (next + count) % frame.size();
                        mine += count;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                sent += mine;
            });
    }
    step.sent = sent.load();
    step.achieved = static_cast<double>(step.sent) / std::chrono::duration<double>(Clock::now() - begin).count();
    for (std::uint64_t seen = ~0ull; seen != receiver.handled.load();) {
        seen = receiver.handled.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    step.handled = receiver.handled.load();
    return step;
}

void BM_SustainedRateWithoutLoss(benchmark::State& state)
{
    const double rates[] = {5e3, 1e4, 2e4, 4e4, 6e4, 8e4, 1e5, 1.3e5, 1.6e5, 2e5, 2.5e5, 3e5, 4e5, 5e5};
    for (auto _ : state) {
        RateStep best, firstLoss;
        for (const double rate : rates) {
            const RateStep step = RunAtRate(rate, std::chrono::milliseconds(500));
            if (step.handled != step.sent) {
                firstLoss = step;
                break;
            }
            best = step;
        }
        const double datagramsPerFrame = ChunksPer1080pFrame + 4;
        state.counters["lossless_dgram_per_s"] = best.achieved;
        state.counters["lossless_1080p_fps"] = best.achieved / datagramsPerFrame;
        state.counters["lossless_mbit_per_s"] = best.achieved * ChunkPacketSize * 8 / 1e6;
        state.counters["first_loss_offered"] = firstLoss.offered;
        state.counters["first_loss_achieved"] = firstLoss.achieved;
        state.counters["first_loss_fraction"] =
            firstLoss.sent > 0 ? 1.0 - static_cast<double>(firstLoss.handled) / static_cast<double>(firstLoss.sent) : 0;
    }
}
BENCHMARK(BM_SustainedRateWithoutLoss)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What each of the two threads of the receive path spends per datagram of 1080p frames: sent at
// once (sendmmsg of the whole frame, then the next once the owner has handled it) or one
// datagram every 100 µs, as a pacing server sends them. The listener's wake-ups, system calls
// and queueing, and the owner's wake-ups, recognition and reassembly, all count.
void BM_CpuPerDatagram(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    std::atomic<pthread_t> listener{};
    Receiver receiver([&listener](std::function<void()> listen) {
        std::thread thread(std::move(listen));
        listener = thread.native_handle();
        return thread;
    });
    IdleOwner owner(receiver);
    Sender sender(receiver.port);
    const auto frame = FrameDatagrams(ChunksPer1080pFrame);
    const auto waitHandled = [&](std::uint64_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (receiver.handled < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return receiver.handled >= count;
    };
    std::uint64_t sent = 0;
    std::chrono::nanoseconds listenerCpu{0}, ownerCpu{0};
    for (auto _ : state) {
        const auto listenerBefore = ThreadCpuTime(listener), ownerBefore = owner.CpuTime();
        if (paced)
            for (const auto& datagram : frame) {
                sender.Send(datagram);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        else
            sender.SendBatch(frame, 0, frame.size());
        sent += frame.size();
        if (!waitHandled(sent)) {
            state.SkipWithError("datagrams were lost");
            return;
        }
        listenerCpu += ThreadCpuTime(listener) - listenerBefore;
        ownerCpu += owner.CpuTime() - ownerBefore;
    }
    const auto microsecondsPerDatagram = [sent](std::chrono::nanoseconds cpu) {
        return std::chrono::duration<double, std::micro>(cpu).count() / static_cast<double>(sent);
    };
    state.counters["listener_us_per_datagram"] = microsecondsPerDatagram(listenerCpu);
    state.counters["owner_us_per_datagram"] = microsecondsPerDatagram(ownerCpu);
}
BENCHMARK(BM_CpuPerDatagram)->ArgName("paced")->Arg(0)->Arg(1)->Iterations(100)->UseRealTime();

// The owner thread's own work per frame, without sockets or threads: recognising and reassembling
// the 66 datagrams of a 1080p frame, in the order the server sends them and with every second
// chunk late (after the chunk behind it).
void BM_RecogniseAndReassemble(benchmark::State& state)
{
    const bool reordered = state.range(0) != 0;
    std::vector<std::vector<std::uint8_t>> datagrams = FrameDatagrams(ChunksPer1080pFrame);
    if (reordered)
        for (std::size_t i = 2; i + 1 < 2 + ChunksPer1080pFrame; i += 2)
            std::swap(datagrams[i], datagrams[i + 1]);
    std::uint64_t shown = 0;
    FrameReassembly reassembly{[&shown](std::span<const std::uint8_t> stream) {
        benchmark::DoNotOptimize(stream.data());
        ++shown;
    }};
    for (auto _ : state)
        for (const auto& datagram : datagrams)
            HandleServerDatagram(datagram, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), reassembly);
    if (shown != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("a frame was not shown");
    state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecogniseAndReassemble)->ArgName("reordered")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
