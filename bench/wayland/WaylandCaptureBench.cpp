// Cost of one frame of a Wayland desktop's screen, received from its screen-cast portal's
// PipeWire stream: CaptureFrame (the newest buffer encoded where it lies) beside a bare libjpeg
// encode of the same pixels, and the time from asking the portal to the grant and to the first
// frame. Runs inside the desktop's session (scripts/wayland-desktop.sh run DIR -- ...), with the
// screen kept changing faster than frames are taken (bench/wayland/run.sh), so the stream keeps
// delivering, as it does while a user works.
//
// "cpu_ms" is this process's CPU time per frame, all threads (PipeWire's included).
#include "BareEncode.h"
#include "BenchClock.h"
#include "CaptureFrame.h"
#include "wayland/PortalScreenSource.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

std::shared_ptr<ScreenCastPortal> portal;  // made once the application object is there

// Waits for the first frame of a fresh capture.
void FirstFrame(FrameCapture& capture, CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!capture.CaptureFrame(bitmap, stream)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no frame from the portal's stream within 20 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void BM_GrantAndFirstFrame(benchmark::State& state)
{
    for (auto _ : state) {
        const double start = WallMs();
        PortalScreenSource source(portal);
        double granted = 0;
        CaptureBitmap bitmap;
        for (;;) {
            if (granted == 0 && source.Granted())
                granted = WallMs();
            if (source.Grab(bitmap))
                break;
            if (WallMs() - start > 20000)
                throw std::runtime_error("no frame from the portal's stream within 20 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double first = WallMs();
        state.counters["ask_to_grant_ms"] = granted - start;
        state.counters["grant_to_first_frame_ms"] = first - granted;
    }
}

void BM_CaptureFrameVersusBare(benchmark::State& state)
{
    // The bare encode's pixels: a copy of the stream's first picture, taken from the source
    // itself, since CaptureFrame gives the stream's buffer back once it has encoded it.
    auto source = std::make_unique<PortalScreenSource>(portal);
    CaptureBitmap bitmap;
    const double asked = WallMs();
    while (!source->Grab(bitmap)) {
        if (WallMs() - asked > 20000)
            throw std::runtime_error("no frame from the portal's stream within 20 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::size_t lastRowEnd = bitmap.Stride * (bitmap.Height - 1) + std::size_t{4} * bitmap.Width;
    std::vector<std::uint8_t> pixels(bitmap.Pixels, bitmap.Pixels + lastRowEnd);
    const CaptureBitmap frozen{bitmap.Width, bitmap.Height, bitmap.Stride, pixels.data()};
    source->GiveBack(bitmap);
    FrameCapture capture([&source] { return std::move(source); });
    std::vector<std::uint8_t> stream;
    FirstFrame(capture, bitmap, stream);
    BareEncode bare;
    constexpr int Frames = 20;
    // Captures are paced slower than the stream delivers, so each one encodes a fresh buffer, as
    // a tick does; the stream's own work between them counts too.
    constexpr auto Pace = std::chrono::milliseconds(200);
    for (auto _ : state) {
        // Alternately, so a busy machine weighs on both alike.
        double cpu = ProcessCpuMs();
        std::size_t bareBytes = 0;
        for (int i = 0; i < Frames; ++i)
            bareBytes = bare.Encode(frozen);
        const double bareMs = (ProcessCpuMs() - cpu) / Frames;
        cpu = ProcessCpuMs();
        for (int i = 0; i < Frames; ++i) {
            std::this_thread::sleep_for(Pace);
            capture.CaptureFrame(bitmap, stream);
        }
        const double captureMs = (ProcessCpuMs() - cpu) / Frames;
        state.counters["bare_encode_cpu_ms"] = bareMs;
        state.counters["capture_frame_cpu_ms"] = captureMs;
        state.counters["ratio_cpu"] = captureMs / bareMs;
        state.counters["frame_bytes"] = static_cast<double>(stream.size());
        state.counters["bare_bytes"] = static_cast<double>(bareBytes);
        state.counters["width"] = frozen.Width;
        state.counters["height"] = frozen.Height;
    }
}

BENCHMARK(BM_GrantAndFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CaptureFrameVersusBare)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);  // the portal's dialogue runs on a Qt thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    portal = std::make_shared<ScreenCastPortal>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    portal.reset();
    return 0;
}
