// Cost of one frame on a 1920x1080 Xvfb with desktop-like content and a cursor on it: the grab
// alone, the encode alone and CaptureFrame (grab, cursor, encode), beside the limit to approach,
// a bare MIT-SHM GetImage plus a bare libjpeg encode of the same pixels in the same run.
//
// Then Client's CaptureFrame beside ffmpeg and GStreamer capturing the same screen into 4:2:0 JPEG
// frames of about the same size, when they are installed.
//
// "cpu" counters are this process's CPU time (CLOCK_PROCESS_CPUTIME_ID); "server_cpu" is what
// Xvfb spent for it (its copy into the shared segment), read from /proc; "wall" is elapsed time.
#include "BareEncode.h"
#include "BenchClock.h"
#include "CaptureFrame.h"
#include "DisplayCapture.h"
#include "RunToEnd.h"
#include "TestBitmaps.h"
#include "PeerPrograms.h"
#include "XcbTestClient.h"
#include "XvfbServer.h"
#include "jpeg/JpegEncoder.h"
#include "x11/ScreenSource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <xcb/shm.h>

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;

// The plain way to grab: one MIT-SHM GetImage of the whole root into a segment made once.
class BareGrab {
public:
    explicit BareGrab(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::size_t size = static_cast<std::size_t>(Width) * Height * 4;
        systemId_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        memory_ = static_cast<std::uint8_t*>(shmat(systemId_, nullptr, 0));
        segment_ = xcb_generate_id(connection_);
        std::free(xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, systemId_, 0)));
        shmctl(systemId_, IPC_RMID, nullptr);
        std::memset(memory_, 0, size);
    }
    ~BareGrab()
    {
        xcb_shm_detach(connection_, segment_);
        xcb_disconnect(connection_);
        shmdt(memory_);
    }
    CaptureBitmap Grab()
    {
        std::free(xcb_shm_get_image_reply(connection_,
                                          xcb_shm_get_image(connection_, root_, 0, 0, Width, Height, ~0u,
                                                            XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                                          nullptr));
        return CaptureBitmap{Width, Height, static_cast<std::size_t>(Width) * 4, memory_};
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    int systemId_;
    std::uint8_t* memory_;
    xcb_shm_seg_t segment_;
};

struct Desktop {
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XcbTestClient> client;
    std::vector<std::uint8_t> frozenPixels;  // one grabbed frame, for the encode-only runs
    CaptureBitmap frozen;
};
Desktop* desktop = nullptr;

void SetUpDesktop()
{
    desktop = new Desktop;
    desktop->server = std::make_unique<XvfbServer>(Width, Height, 24);
    desktop->client = std::make_unique<XcbTestClient>(desktop->server->DisplayName());
    const OwnedBitmap content = MakeDesktopBitmap(Width, Height);
    desktop->client->PutBgrxImage(content.Storage, Width, Height);
    TestCursorShape arrow;
    arrow.Width = arrow.MaskWidth = 16;
    arrow.Height = 16;
    arrow.MaskHeight = 16;
    arrow.ForegroundWidth = 10;
    arrow.HotX = 1;
    arrow.HotY = 1;
    desktop->client->SetRootCursor(arrow);
    desktop->client->WarpPointer(900, 500);

    BareGrab grab(desktop->server->DisplayName());
    const CaptureBitmap bitmap = grab.Grab();
    desktop->frozenPixels.assign(bitmap.Pixels, bitmap.Pixels + bitmap.Stride * bitmap.Height);
    desktop->frozen = CaptureBitmap{Width, Height, bitmap.Stride, desktop->frozenPixels.data()};
}

void ReportPerFrame(benchmark::State& state, double cpuMs, double wallMs, double serverMs)
{
    const double frames = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuMs / frames;
    state.counters["wall_ms"] = wallMs / frames;
    state.counters["server_cpu_ms"] = serverMs / frames;
}

// Runs body once per iteration and reports its costs per frame.
template <typename Body>
void Measure(benchmark::State& state, Body body)
{
    const double cpu = ProcessCpuMs(), wall = WallMs(), server = OtherProcessCpuMs(desktop->server->Pid());
    for (auto _ : state)
        body();
    ReportPerFrame(state, ProcessCpuMs() - cpu, WallMs() - wall, OtherProcessCpuMs(desktop->server->Pid()) - server);
}

void BM_BareShmGrab(benchmark::State& state)
{
    BareGrab grab(desktop->server->DisplayName());
    Measure(state, [&] { benchmark::DoNotOptimize(grab.Grab().Pixels); });
}

void BM_ScreenSourceGrab(benchmark::State& state)
{
    ScreenSource source(desktop->server->DisplayName().c_str());
    CaptureBitmap bitmap;
    Measure(state, [&] {
        source.Grab(bitmap);
        benchmark::DoNotOptimize(bitmap.Pixels);
    });
}

void BM_BareLibjpegEncode(benchmark::State& state)
{
    BareEncode encode;
    std::size_t bytes = 0;
    Measure(state, [&] { bytes = encode.Encode(desktop->frozen); });
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

// What the same encode costs with libjpeg's integer DCT, the one the peers use: the frame format
// asks for the floating-point one, so this is for comparison only.
void BM_BareLibjpegEncodeIntegerDct(benchmark::State& state)
{
    BareEncode encode(JDCT_ISLOW);
    std::size_t bytes = 0;
    Measure(state, [&] { bytes = encode.Encode(desktop->frozen); });
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

void BM_JpegEncoderEncode(benchmark::State& state)
{
    JpegEncoder encoder(FrameQuality);
    std::vector<std::uint8_t> stream;
    Measure(state, [&] {
        stream = {};  // as the tick hands it: a new, empty stream
        encoder.Encode(desktop->frozen, stream);
    });
    state.counters["jpeg_bytes"] = static_cast<double>(stream.size());
}

void BM_CaptureFrame(benchmark::State& state)
{
    FrameCapture capture(OpenDisplay(desktop->server->DisplayName()));
    Measure(state, [&] {
        CaptureBitmap bitmap;
        std::vector<std::uint8_t> stream;
        capture.CaptureFrame(bitmap, stream);
        benchmark::DoNotOptimize(stream.data());
    });
}

// Bare grab + bare encode and CaptureFrame, alternating within each iteration so that a busy
// machine weighs on both alike; ratio = CaptureFrame / (bare grab + bare encode).
void BM_CaptureFrameVersusBare(benchmark::State& state)
{
    BareGrab grab(desktop->server->DisplayName());
    BareEncode encode;
    FrameCapture capture(OpenDisplay(desktop->server->DisplayName()));
    const pid_t server = desktop->server->Pid();
    double bareCpu = 0, bareWall = 0, bareServer = 0, fullCpu = 0, fullWall = 0, fullServer = 0;
    for (auto _ : state) {
        double cpu = ProcessCpuMs(), wall = WallMs(), serverCpu = OtherProcessCpuMs(server);
        encode.Encode(grab.Grab());
        bareCpu += ProcessCpuMs() - cpu;
        bareWall += WallMs() - wall;
        bareServer += OtherProcessCpuMs(server) - serverCpu;

        cpu = ProcessCpuMs(), wall = WallMs(), serverCpu = OtherProcessCpuMs(server);
        CaptureBitmap bitmap;
        std::vector<std::uint8_t> stream;
        capture.CaptureFrame(bitmap, stream);
        fullCpu += ProcessCpuMs() - cpu;
        fullWall += WallMs() - wall;
        fullServer += OtherProcessCpuMs(server) - serverCpu;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["bare_cpu_ms"] = bareCpu / frames;
    state.counters["full_cpu_ms"] = fullCpu / frames;
    state.counters["ratio_cpu"] = fullCpu / bareCpu;
    state.counters["bare_wall_ms"] = bareWall / frames;
    state.counters["full_wall_ms"] = fullWall / frames;
    state.counters["ratio_wall"] = fullWall / bareWall;
    state.counters["bare_srv_ms"] = bareServer / frames;
    state.counters["full_srv_ms"] = fullServer / frames;
}

// A peer's CPU per frame: the difference between a long and a short run, so that its start-up
// (loading libraries, building the pipeline) does not count.
struct PeerCost {
    double cpuMs = 0, serverMs = 0;
};
constexpr int ShortRunFrames = 5;
constexpr int LongRunFrames = 35;

PeerCost MeasurePeer(const PeerProgram& peer, int quality)
{
    const std::string& display = desktop->server->DisplayName();
    const pid_t server = desktop->server->Pid();
    const std::string output = "/dev/null";
    const auto run = [&](int frames) {
        const double serverBefore = OtherProcessCpuMs(server);
        const double cpu = RunToEndCpuMs(peer.Command(display, Width, Height, frames, quality, output), display,
                                         std::chrono::seconds(120));
        return PeerCost{cpu, OtherProcessCpuMs(server) - serverBefore};
    };
    const PeerCost shortRun = run(ShortRunFrames);
    const PeerCost longRun = run(LongRunFrames);
    const double frames = LongRunFrames - ShortRunFrames;
    return PeerCost{(longRun.cpuMs - shortRun.cpuMs) / frames, (longRun.serverMs - shortRun.serverMs) / frames};
}

// Client's CaptureFrame against the peers on the same screen, one repetition per iteration:
// CPU milliseconds per frame of the capturing process and of the X server, and the ratios
// Client / peer of the process alone and of process plus server. Repetitions alternate which side
// runs first, so neither always finds the machine warmer. A peer that fails is named in the
// label and the others are still measured.
void BM_PeerComparison(benchmark::State& state)
{
    for (const PeerProgram& peer : PeerPrograms())
        if (!OnPath(peer.Executable)) {
            state.SkipWithError((peer.Executable + " is not installed: run bash scripts/bench.sh --with-peers").c_str());
            return;
        }
    FrameCapture capture(OpenDisplay(desktop->server->DisplayName()));
    CaptureBitmap bitmap;
    std::vector<std::uint8_t> stream;
    capture.CaptureFrame(bitmap, stream);
    const std::size_t clientBytes = stream.size();
    // The quality settings are found once per run, against Client's frame size; 0: the peer failed.
    static std::vector<int> qualities;
    static std::vector<std::string> failures(PeerPrograms().size());
    if (qualities.empty())
        for (std::size_t i = 0; i < PeerPrograms().size(); ++i) {
            try {
                qualities.push_back(QualityForFrameBytes(PeerPrograms()[i], desktop->server->DisplayName(), Width,
                                                         Height, clientBytes));
            } catch (const std::exception& error) {
                qualities.push_back(0);
                failures[i] = error.what();
            }
        }
    static int repetition = 0;
    const bool clientFirst = repetition++ % 2 == 0;

    const pid_t server = desktop->server->Pid();
    for (auto _ : state) {
        PeerCost client;
        const auto measureClient = [&] {
            const double cpu = ProcessCpuMs(), serverCpu = OtherProcessCpuMs(server);
            for (int frame = 0; frame < LongRunFrames - ShortRunFrames; ++frame)
                capture.CaptureFrame(bitmap, stream);
            const double frames = LongRunFrames - ShortRunFrames;
            client = {(ProcessCpuMs() - cpu) / frames, (OtherProcessCpuMs(server) - serverCpu) / frames};
        };
        std::vector<std::optional<PeerCost>> peers(PeerPrograms().size());
        std::vector<std::size_t> peerBytes(PeerPrograms().size());
        const auto measurePeers = [&] {
            for (std::size_t i = 0; i < PeerPrograms().size(); ++i) {
                if (!failures[i].empty())
                    continue;
                try {
                    const PeerProgram& peer = PeerPrograms()[i];
                    peerBytes[i] = PeerFrameBytes(peer, desktop->server->DisplayName(), Width, Height, qualities[i]);
                    peers[i] = MeasurePeer(peer, qualities[i]);
                } catch (const std::exception& error) {
                    failures[i] = error.what();
                }
            }
        };
        if (clientFirst) {
            measureClient();
            measurePeers();
        } else {
            measurePeers();
            measureClient();
        }
        state.counters["client_first"] = clientFirst ? 1 : 0;
        state.counters["client_cpu_ms"] = client.cpuMs;
        state.counters["client_srv_ms"] = client.serverMs;
        state.counters["client_bytes"] = static_cast<double>(clientBytes);
        std::string label;
        for (std::size_t i = 0; i < PeerPrograms().size(); ++i) {
            const PeerProgram& peer = PeerPrograms()[i];
            if (!peers[i]) {
                label += (label.empty() ? "" : "; ") + peer.Name + " failed: " + failures[i];
                continue;
            }
            const PeerCost& cost = *peers[i];
            state.counters[peer.Name + "_cpu_ms"] = cost.cpuMs;
            state.counters[peer.Name + "_srv_ms"] = cost.serverMs;
            state.counters[peer.Name + "_quality"] = qualities[i];
            state.counters[peer.Name + "_bytes"] = static_cast<double>(peerBytes[i]);
            state.counters["ratio_cpu_" + peer.Name] = client.cpuMs / cost.cpuMs;
            state.counters["ratio_total_" + peer.Name] =
                (client.cpuMs + client.serverMs) / (cost.cpuMs + cost.serverMs);
        }
        if (!label.empty())
            state.SetLabel(label);
    }
}

BENCHMARK(BM_BareShmGrab)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ScreenSourceGrab)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareLibjpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareLibjpegEncodeIntegerDct)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_JpegEncoderEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CaptureFrameVersusBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// Twelve repetitions whatever the suite asks: the ratios against the peers spread widely over a few.
BENCHMARK(BM_PeerComparison)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(12);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SetUpDesktop();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete desktop;
    return 0;
}
