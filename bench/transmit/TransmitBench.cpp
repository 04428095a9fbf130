// Frame transmission: the wall time of a frame's paced records (BM_SendFrame) against its ideal
// of 20 ms per chunk (the pauses alone), the shortest pause a chunk had on either side and the
// processor time it costs per frame, on the caller's thread and through the PacedTransmission the
// window sends with; how late one chunk pause ends, and the cost of one send for a numeric host
// and for a name from /etc/hosts, each looked up as a handler's sends begin; beside the frame,
// the bare loop of pauses and sends of the same records. Datagrams go to a loopback socket that
// nobody reads (the kernel drops the excess).

#include "BenchClock.h"
#include "FrameRecords.h"
#include "PacedTransmission.h"
#include "SendPaced.h"
#include "ServerLink.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// A bound loopback port to send to, and an endpoint to send from, on ports nobody else uses.
struct Loopback {
    int sink = socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t sinkPort = 0;
    UdpEndpoint endpoint{[](const Datagram&) {}};

    Loopback()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(sink, reinterpret_cast<sockaddr*>(&address), &length);
        sinkPort = ntohs(address.sin_port);
        endpoint.SetDefaultPort(0);
        endpoint.SetActive(true);
    }
    ~Loopback() { close(sink); }
};

// When each record left and whether it was a chunk, over all the frames sent.
class SendLog {
public:
    void Sent(std::size_t length) { sent_.push_back({std::chrono::steady_clock::now(), length == ChunkPacketSize}); }

    // The shortest pause a chunk had before or after it, in milliseconds. A wait between two
    // chunks is the pause after the one and the pause before the other: half of it counts for each.
    double ShortestChunkPauseMs() const
    {
        double shortest = std::numeric_limits<double>::infinity();
        for (std::size_t i = 1; i < sent_.size(); ++i) {
            if (!sent_[i - 1].chunk && !sent_[i].chunk)
                continue;
            const std::chrono::duration<double, std::milli> wait = sent_[i].at - sent_[i - 1].at;
            shortest = std::min(shortest, sent_[i - 1].chunk && sent_[i].chunk ? wait.count() / 2 : wait.count());
        }
        return shortest;
    }

private:
    struct Record {
        std::chrono::steady_clock::time_point at;
        bool chunk;
    };
    std::vector<Record> sent_;
};

void ReportPacing(benchmark::State& state, std::size_t chunks, std::chrono::duration<double> elapsed,
                  std::chrono::duration<double> cpu, const SendLog& log)
{
    const double idealSeconds = 2 * std::chrono::duration<double>(ChunkPause).count() * static_cast<double>(chunks);
    const auto frames = static_cast<double>(state.iterations());
    state.counters["ideal_ms"] = idealSeconds * 1e3;
    state.counters["ratio_to_ideal"] = elapsed.count() / (idealSeconds * frames);
    state.counters["cpu_ms_per_frame"] = cpu.count() * 1e3 / frames;
    state.counters["shortest_pause_ms"] = log.ShortestChunkPauseMs();
}

// On the calling thread, as the window's own thread sent before it had a transmission thread.
void BM_SendFrame(benchmark::State& state)
{
    const auto chunks = static_cast<std::size_t>(state.range(0));
    Loopback loopback;
    ServerLink link(loopback.endpoint, LookUpHostName, loopback.sinkPort);
    PreciseSleeper sleeper;
    const std::vector<std::uint8_t> frame(chunks * ChunkSize - 100, 0x5A);
    SendLog log;
    const auto begin = std::chrono::steady_clock::now();
    const auto cpuBegin = ThreadCpuTime();
    for (auto _ : state) {
        const std::uint32_t address = link.Resolve("127.0.0.1");
        const auto send = [&](const void* record, std::size_t length) {
            link.SendToServer(address, record, length);
            log.Sent(length);
        };
        SendPaced(PacedFrameRecords(frame, ClientToServerFrame), send, sleeper);
    }
    const auto cpu = ThreadCpuTime() - cpuBegin;
    ReportPacing(state, chunks, std::chrono::steady_clock::now() - begin, cpu, log);
}
BENCHMARK(BM_SendFrame)->Arg(1)->Arg(10)->Arg(62)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The least a sender of these records can do, what SendFrame's processor time is measured
// against: the same records sent with sendto from a plain UDP socket, each chunk between
// clock_nanosleep pauses (10 ms before the first and after the last, 20 ms between two).
void BM_BareSleepAndSend(benchmark::State& state)
{
    const auto chunks = static_cast<std::size_t>(state.range(0));
    Loopback loopback;
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(loopback.sinkPort);
    const std::vector<RecordBytes> records = FrameRecords(std::vector<std::uint8_t>(chunks * ChunkSize - 100, 0x5A),
                                                          ClientToServerFrame);
    const auto pause = [](std::chrono::nanoseconds length) {
        const timespec wait{static_cast<time_t>(length.count() / 1000000000), static_cast<long>(length.count() % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
    };
    SendLog log;
    const auto begin = std::chrono::steady_clock::now();
    const auto cpuBegin = ThreadCpuTime();
    for (auto _ : state) {
        bool afterChunk = false;
        for (const RecordBytes& record : records) {
            const bool chunk = IsChunkRecord(record);
            std::chrono::nanoseconds wait{0};
            if (chunk)
                wait += ChunkPause;
            if (afterChunk)
                wait += ChunkPause;
            if (wait.count() > 0)
                pause(wait);
            if (sendto(sender, record.data(), record.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                state.SkipWithError("sendto failed");
                break;
            }
            log.Sent(record.size());
            afterChunk = chunk;
        }
    }
    const auto cpu = ThreadCpuTime() - cpuBegin;
    ReportPacing(state, chunks, std::chrono::steady_clock::now() - begin, cpu, log);
    close(sender);
}
BENCHMARK(BM_BareSleepAndSend)->Arg(1)->Arg(10)->Arg(62)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Through the PacedTransmission, one frame after the other as the window's ticks begin them: the
// processor time is the transmission thread's own, read there as each frame ends.
void BM_PacedTransmission(benchmark::State& state)
{
    const auto chunks = static_cast<std::size_t>(state.range(0));
    Loopback loopback;
    ServerLink link(loopback.endpoint, LookUpHostName, loopback.sinkPort);
    const std::vector<std::uint8_t> frame(chunks * ChunkSize - 100, 0x5A);
    SendLog log;
    // The program's route, each datagram logged as it leaves.
    struct LoggedRoute : ServerRoute {
        ServerLink& link;
        SendLog& log;
        LoggedRoute(ServerLink& link, SendLog& log) : link(link), log(log) {}
        std::uint32_t Resolve(const std::string& hostText) override { return link.Resolve(hostText); }
        void SendToServer(std::uint32_t address, const void* record, std::size_t length) override
        {
            link.SendToServer(address, record, length);
            log.Sent(length);
        }
    } route(link, log);
    PacedTransmission transmission(route, std::make_shared<PreciseSleeper>());
    std::mutex mutex;
    std::condition_variable ended;
    std::chrono::nanoseconds cpuAtEnd{0};
    int senderTimerSlack = 0; // of the transmission's thread, which is the one that sleeps
    std::exception_ptr failure;
    int framesEnded = 0;
    const auto sendOne = [&] {
        const int before = framesEnded;
        transmission.Begin("127.0.0.1", PacedFrameRecords(frame, ClientToServerFrame), [&](PacedTransmission::End end) {
            {
                std::lock_guard lock(mutex);
                cpuAtEnd = ThreadCpuTime();
                senderTimerSlack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
                failure = end.failure;
                ++framesEnded;
            }
            ended.notify_one();
        });
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return framesEnded > before; });
        if (failure)
            std::rethrow_exception(failure);
    };
    sendOne(); // starts the thread: its start is not a frame's cost
    const auto cpuBegin = cpuAtEnd;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        sendOne();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ReportPacing(state, chunks, elapsed, cpuAtEnd - cpuBegin, log);
    state.counters["timer_slack_ns"] = senderTimerSlack;
}
BENCHMARK(BM_PacedTransmission)->Arg(1)->Arg(62)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A plain sleep_for at the thread's default timer slack: what any sender that sleeps between chunks
// pays, beside PreciseSleeper.
class PlainSleeper final : public Sleeper {
public:
    PlainSleeper() { prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL); } // 0: the default slack again
    void Sleep(std::chrono::microseconds pause) override { std::this_thread::sleep_for(pause); }
};

// How late a pause ends and what it costs the processor, with the timer slack the sleeper sets for
// its thread, for the 10 ms before the first chunk and after the last and for the 20 ms between two
// chunks; and what the chunk's send right after it costs, caches cold from the pause. Together
// they are the least a frame can cost the sending thread. bare:1 pauses with the PlainSleeper.
void BM_ChunkPause(benchmark::State& state)
{
    const std::chrono::milliseconds pause(state.range(0));
    Loopback loopback;
    ServerLink link(loopback.endpoint, LookUpHostName, loopback.sinkPort);
    const std::uint32_t address = link.Resolve("127.0.0.1");
    const std::vector<std::uint8_t> chunk(ChunkSize, 0x5A);
    const RecordBytes record = FrameRecords(chunk, ClientToServerFrame)[2];
    std::unique_ptr<Sleeper> sleeper;
    if (state.range(1) != 0)
        sleeper = std::make_unique<PlainSleeper>();
    else
        sleeper = std::make_unique<PreciseSleeper>();
    std::chrono::duration<double> late{0};
    std::chrono::nanoseconds pauseCpu{0};
    std::chrono::nanoseconds sendCpu{0};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const auto cpuBegin = ThreadCpuTime();
        sleeper->Sleep(pause);
        late += std::chrono::steady_clock::now() - begin - pause;
        const auto cpuSend = ThreadCpuTime();
        link.SendToServer(address, record.data(), record.size());
        pauseCpu += cpuSend - cpuBegin;
        sendCpu += ThreadCpuTime() - cpuSend;
    }
    const auto pauses = static_cast<double>(state.iterations());
    state.counters["timer_slack_ns"] = static_cast<double>(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL));
    state.counters["late_us"] = late.count() * 1e6 / pauses;
    state.counters["cpu_us"] = static_cast<double>(pauseCpu.count()) / 1e3 / pauses;
    state.counters["send_cpu_us"] = static_cast<double>(sendCpu.count()) / 1e3 / pauses;
}
BENCHMARK(BM_ChunkPause)->ArgNames({"pause_ms", "bare"})
    ->ArgsProduct({{ChunkPause.count(), 2 * ChunkPause.count()}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void SendControlRecords(benchmark::State& state, const std::string& host)
{
    Loopback loopback;
    ServerLink link(loopback.endpoint, LookUpHostName, loopback.sinkPort);
    const ControlBytes record = BuildControlPacket(Command::ServerToClientStart);
    try {
        link.SendToServer(link.Resolve(host), record.data(), record.size());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    // A lookup and a send each time: what the first record of a handler costs.
    for (auto _ : state)
        link.SendToServer(link.Resolve(host), record.data(), record.size());
}

void BM_SendToServerNumericHost(benchmark::State& state)
{
    SendControlRecords(state, "127.0.0.1");
}
BENCHMARK(BM_SendToServerNumericHost)->Unit(benchmark::kMicrosecond);

// The machine's own name, which Debian lists in /etc/hosts.
void BM_SendToServerHostsFileName(benchmark::State& state)
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    SendControlRecords(state, name);
}
BENCHMARK(BM_SendToServerHostsFileName)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
