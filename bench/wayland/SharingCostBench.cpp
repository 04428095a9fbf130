// What sharing the screen costs the whole desktop, and how old the shared picture is: on a
// headless desktop whose screen a full-screen window redraws at 60 frames a second (the
// stamped-animator of tests/wayland/desktop, which stamps its draw time into each picture),
// the CPU seconds per second of every process of the desktop's user (compositor, PipeWire, the
// portals, the animator, this one) while nobody shares, then, in the same iteration, while
// Client's capture runs as its ticks do (a frame a second, captured, encoded, sent as paced
// records to a loopback socket). The age of a frame's picture is the time from its drawing to
// its first datagram; the pictures a second are those the stream delivered meanwhile, taken or
// not. Then, against an idle phase of its own, what a stream taken once a second and nothing more
// costs the desktop besides this process: the cost of one picture a second, which sharing should
// not exceed by much.
// Runs inside the desktop's session (scripts/wayland-desktop.sh run DIR -- ...), as its user.
//
//   bench_sharing_cost [benchmark flags] [--output KIND] [DIALOG_SCRIPT]
// Its benchmark is named after the desktop ($XDG_CURRENT_DESKTOP) and, where given, the kind of its
// output: SharingCost_sway_norefresh, SharingCost_sway_60hz, SharingCost_gnome.
// DIALOG_SCRIPT: on GNOME, answer-gnome-share-dialog.py, which answers the one dialog of the run,
// asked before anything is measured (later sessions of the run are granted with its restore token).
#include "BenchClock.h"
#include "CaptureFrame.h"
#include "ChildProcess.h"
#include "PictureStamp.h"
#include "FrameRecords.h"
#include "ReferenceJpeg.h"
#include "SendPaced.h"
#include "Sleeper.h"
#include "wayland/PortalScreenSource.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

using namespace std::chrono_literals;

std::shared_ptr<ScreenCastPortal> portal;
std::string dialogScript;

constexpr auto Window = 15s;  // each phase measured this long
constexpr auto Tick = 1s;

// CPU ms so far of every process of this desktop, by process id, with its name.
struct CpuSample {
    std::map<int, std::pair<std::string, double>> processes;
};

// Whether a process of this user belongs to this desktop: it has the same runtime folder (the
// desktop's user may run other desktops meanwhile).
bool OfThisDesktop(const std::filesystem::path& process)
{
    static const std::string mine = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
    std::ifstream environ(process / "environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');)
        if (entry == mine)
            return true;
    return false;
}

CpuSample SampleDesktop()
{
    CpuSample sample;
    const uid_t me = getuid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat owner {};
        if (stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != me || !OfThisDesktop(entry.path()))
            continue;
        try {
            const double cpu = OtherProcessCpuMs(std::stoi(name));
            std::ifstream comm(entry.path() / "comm");
            std::string command;
            std::getline(comm, command);
            sample.processes[std::stoi(name)] = {command, cpu};
        } catch (const std::exception&) {
            // ended meanwhile
        }
    }
    return sample;
}

// CPU-s/s between two samples: of all processes, and of those whose name is one of names.
struct CpuRates {
    double desktop = 0;
    double compositor = 0;
    double self = 0;
};

CpuRates RatesBetween(const CpuSample& before, const CpuSample& after, double seconds)
{
    CpuRates rates;
    const int self = getpid();
    for (const auto& [pid, process] : after.processes) {
        const auto was = before.processes.find(pid);
        const double spent = process.second - (was != before.processes.end() ? was->second.second : 0);
        rates.desktop += spent;
        if (process.first == "sway" || process.first == "gnome-shell")
            rates.compositor += spent;
        if (pid == self)
            rates.self += spent;
    }
    rates.desktop /= seconds * 1000;
    rates.compositor /= seconds * 1000;
    rates.self /= seconds * 1000;
    return rates;
}

// The stamp in the top rows of a JPEG frame, read from the reference decode.
std::optional<std::uint64_t> StampOfFrame(const std::vector<std::uint8_t>& frame)
{
    const SamplePicture picture = DecodeReference(frame);
    if (picture.Components != 3 || picture.Width < picture_stamp::Width || picture.Height < picture_stamp::Height)
        return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(picture_stamp::Width) * 4;
    std::vector<std::uint8_t> rows(stride * picture_stamp::Height);
    for (int y = 0; y < picture_stamp::Height; ++y)
        for (int x = 0; x < picture_stamp::Width; ++x) {
            const std::uint8_t* rgb = picture.Pixel(x, y);
            std::uint8_t* bgrx = rows.data() + y * stride + static_cast<std::size_t>(x) * 4;
            bgrx[0] = rgb[2];
            bgrx[1] = rgb[1];
            bgrx[2] = rgb[0];
        }
    return picture_stamp::Read(rows.data(), stride);
}

// A loopback socket the frames go to, and one to send them from.
class LoopbackPeer {
public:
    LoopbackPeer()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(receiver_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot set up the loopback sockets");
        socklen_t length = sizeof address;
        getsockname(receiver_, reinterpret_cast<sockaddr*>(&address), &length);
        if (connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach the loopback socket");
        const int big = 1 << 22;
        setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~LoopbackPeer()
    {
        close(sender_);
        close(receiver_);
    }
    void Send(const void* record, std::size_t length)
    {
        send(sender_, record, length, 0);
        char sink[4096];
        while (recv(receiver_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int sender_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int receiver_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
};

struct Shared {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<double> firstDatagramMs;
};

// Client's ticks for the given time: each captures, encodes and sends its frame, the next one a
// tick after the last began, or at once when sending took longer.
void RunTicks(FrameCapture& capture, LoopbackPeer& peer, std::chrono::steady_clock::duration length, Shared* kept)
{
    PreciseSleeper sleeper;
    CaptureBitmap bitmap;
    std::vector<std::uint8_t> stream;
    const auto end = std::chrono::steady_clock::now() + length;
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
        std::this_thread::sleep_until(next);
        next += Tick;
        stream.clear();
        if (!capture.CaptureFrame(bitmap, stream))
            continue;
        double first = 0;
        SendPaced(PacedFrameRecords(stream, ClientToServerFrame), [&](const void* record, std::size_t length) {
            if (first == 0)
                first = WallMs();
            peer.Send(record, length);
        }, sleeper);
        if (kept != nullptr) {
            kept->frames.push_back(stream);
            kept->firstDatagramMs.push_back(first);
        }
        next = std::max(next, std::chrono::steady_clock::now());
    }
}

// What one picture a second costs the desktop: a source of its own taken once a second, nothing
// encoded or sent, measured against a fresh idle phase; this process left out.
struct OnePicture {
    double cpu = 0;
    double delivered = 0;
};

OnePicture OnePictureASecond()
{
    const CpuSample idleStart = SampleDesktop();
    const double idleFrom = WallMs();
    std::this_thread::sleep_for(Window);
    const CpuRates idle = RatesBetween(idleStart, SampleDesktop(), (WallMs() - idleFrom) / 1000);

    PortalScreenSource source(portal);
    CaptureBitmap bitmap;
    const double asked = WallMs();
    while (!source.Grab(bitmap)) {
        if (WallMs() - asked > 40000)
            throw std::runtime_error("no picture from the portal's stream within 40 s");
        std::this_thread::sleep_for(10ms);
    }
    source.GiveBack(bitmap);
    const auto take = [&](std::chrono::steady_clock::duration length) {
        const auto end = std::chrono::steady_clock::now() + length;
        for (auto next = std::chrono::steady_clock::now() + Tick; next < end; next += Tick) {
            std::this_thread::sleep_until(next);
            source.Grab(bitmap);
            source.GiveBack(bitmap);
        }
    };
    take(3s);
    const CpuSample start = SampleDesktop();
    const double from = WallMs();
    const std::uint64_t deliveredBefore = source.PicturesDelivered();
    take(Window);
    const double seconds = (WallMs() - from) / 1000;
    const CpuRates taking = RatesBetween(start, SampleDesktop(), seconds);
    return {(taking.desktop - taking.self) - (idle.desktop - idle.self),
            static_cast<double>(source.PicturesDelivered() - deliveredBefore) / seconds};
}

void BM_SharingCost(benchmark::State& state)
{
    static bool asked = false;
    if (!dialogScript.empty() && !asked) {
        // The one dialog of the run, answered before anything is measured (the answering script
        // and the accessibility bus cost the desktop CPU while it looks): later sessions are
        // granted with the restore token.
        ChildProcess answerer({"/usr/bin/python3", dialogScript, "share", "30"});
        std::this_thread::sleep_for(3s);  // it looks once pyatspi is loaded
        asked = true;
        try {
            PortalScreenSource source(portal);
            CaptureBitmap bitmap;
            const double from = WallMs();
            while (!source.Grab(bitmap)) {
                if (WallMs() - from > 40000)
                    throw std::runtime_error("no picture from the portal's stream within 40 s");
                std::this_thread::sleep_for(10ms);
            }
            source.GiveBack(bitmap);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        answerer.WaitFor(30s);
        std::this_thread::sleep_for(2s);  // the portal ends that session
    }
    for (auto _ : state) {
        try {
            LoopbackPeer peer;
            // Nobody shares.
            const CpuSample idleStart = SampleDesktop();
            const double idleFrom = WallMs();
            std::this_thread::sleep_for(Window);
            const CpuRates idle = RatesBetween(idleStart, SampleDesktop(), (WallMs() - idleFrom) / 1000);

            // Client shares: until its first frame, then a few ticks to settle, then measured.
            PortalScreenSource* opened = nullptr;
            FrameCapture capture([&opened] {
                auto source = std::make_unique<PortalScreenSource>(portal);
                opened = source.get();
                return source;
            });
            const double asked = WallMs();
            CaptureBitmap bitmap;
            std::vector<std::uint8_t> stream;
            while (!capture.CaptureFrame(bitmap, stream)) {
                if (WallMs() - asked > 40000)
                    throw std::runtime_error("no frame from the portal's stream within 40 s");
                std::this_thread::sleep_for(10ms);
            }
            RunTicks(capture, peer, 3s, nullptr);
            Shared kept;
            const CpuSample shareStart = SampleDesktop();
            const double shareFrom = WallMs();
            const std::uint64_t deliveredBefore = opened->PicturesDelivered();
            RunTicks(capture, peer, Window, &kept);
            const double shareSeconds = (WallMs() - shareFrom) / 1000;
            const CpuRates sharing = RatesBetween(shareStart, SampleDesktop(), shareSeconds);
            const double rate = static_cast<double>(opened->PicturesDelivered() - deliveredBefore) / shareSeconds;
            capture.EndCapture();
            std::this_thread::sleep_for(2s);  // the portal ends that session
            const OnePicture one = OnePictureASecond();

            std::vector<double> ages;
            for (std::size_t i = 0; i < kept.frames.size(); ++i)
                if (const auto stamp = StampOfFrame(kept.frames[i]))
                    ages.push_back(kept.firstDatagramMs[i] - static_cast<double>(*stamp));
            if (ages.empty())
                throw std::runtime_error("no frame carried a readable stamp (is stamped-animator running?)");
            std::sort(ages.begin(), ages.end());
            state.counters["idle_desktop_cpu"] = idle.desktop;
            state.counters["sharing_desktop_cpu"] = sharing.desktop;
            state.counters["extra_desktop_cpu"] = sharing.desktop - idle.desktop;
            state.counters["idle_compositor_cpu"] = idle.compositor;
            state.counters["sharing_compositor_cpu"] = sharing.compositor;
            state.counters["extra_compositor_cpu"] = sharing.compositor - idle.compositor;
            state.counters["client_cpu"] = sharing.self - idle.self;
            state.counters["delivered_per_second"] = rate;
            state.counters["one_picture_cpu"] = one.cpu;
            state.counters["one_picture_delivered_per_second"] = one.delivered;
            state.counters["extra_per_one_picture"] = (sharing.desktop - idle.desktop) / one.cpu;
            state.counters["frames_sent"] = static_cast<double>(kept.frames.size());
            std::size_t bytes = 0;
            for (const auto& frame : kept.frames)
                bytes += frame.size();
            state.counters["frame_kib"] = static_cast<double>(bytes) / 1024 / static_cast<double>(kept.frames.size());
            state.counters["age_min_ms"] = ages.front();
            state.counters["age_median_ms"] = ages[ages.size() / 2];
            state.counters["age_max_ms"] = ages.back();
            // Give the portal a moment to end the session before the next idle phase.
            std::this_thread::sleep_for(2s);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);  // the portal's dialogue runs on a Qt thread
    benchmark::Initialize(&argc, argv);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        std::fprintf(stderr, "bench_sharing_cost: XDG_RUNTIME_DIR is not set; run it inside the desktop\n");
        return 2;
    }
    std::string output;
    int next = 1;
    if (argc > next + 1 && std::string(argv[next]) == "--output") {
        output = argv[next + 1];
        next += 2;
    }
    if (argc > next + 1) {
        std::fprintf(stderr, "usage: bench_sharing_cost [benchmark flags] [--output KIND] [DIALOG_SCRIPT]\n");
        return 2;
    }
    if (argc == next + 1)
        dialogScript = argv[next];
    // Named after the desktop and its output, whose figures the report keeps apart.
    std::string desktop = std::getenv("XDG_CURRENT_DESKTOP") != nullptr ? std::getenv("XDG_CURRENT_DESKTOP") : "unknown";
    std::transform(desktop.begin(), desktop.end(), desktop.begin(), [](unsigned char c) { return std::tolower(c); });
    benchmark::RegisterBenchmark(("SharingCost_" + desktop + (output.empty() ? "" : "_" + output)).c_str(), BM_SharingCost)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    portal = std::make_shared<ScreenCastPortal>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    portal.reset();
    return 0;
}
