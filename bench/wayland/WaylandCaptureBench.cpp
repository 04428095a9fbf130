// Cost of one frame of a Wayland desktop's screen, received from its screen-cast portal's
// PipeWire stream: CaptureFrame (the newest buffer encoded where it lies) beside a bare libjpeg
// encode of the same pixels, and the time from asking the portal to the grant and to the first
// frame; and Client's capture beside GStreamer's pipewiresrc doing the same job from a stream of
// the same portal. Runs inside the desktop's session (scripts/wayland-desktop.sh run DIR -- ...),
// with the screen kept changing faster than frames are taken (bench_screen_animator), so the
// stream keeps delivering, as it does while a user works.
//
//   bench_wayland [benchmark flags] [PORTAL_PROBE]
// PORTAL_PROBE: tests/wayland/desktop's portal-probe, which hands GStreamer a granted stream;
// without it the GStreamer comparison is not run.
//
// CPU times are the process's own per frame, all threads (PipeWire's included).
#include "BareEncode.h"
#include "BenchClock.h"
#include "CaptureFrame.h"
#include "RunToEnd.h"
#include "wayland/PortalScreenSource.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

std::shared_ptr<ScreenCastPortal> portal;  // made once the application object is there
std::string portalProbe;                   // the program that grants GStreamer its stream

// Captures are paced slower than the stream delivers, so each one encodes a fresh buffer, as a
// tick does; the stream's own work between them counts too.
constexpr auto Pace = std::chrono::milliseconds(200);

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

void BM_PortalGrantAndFirstFrame(benchmark::State& state)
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

void BM_PortalCaptureFrameVersusBare(benchmark::State& state)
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

// GStreamer's CPU per frame: the difference between a long and a short run, so that its start-up
// (the portal's grant, loading plugins, building the pipeline) does not count.
constexpr int ShortRunFrames = 5;
constexpr int LongRunFrames = 25;

double PipewiresrcRunCpuMs(int frames)
{
    // The baseline JPEG of Client's quality, from the same 4:2:0 Client encodes.
    const std::string pipeline = "exec gst-launch-1.0 -q pipewiresrc fd=3 path=\"$PORTAL_NODE\" num-buffers=" +
                                 std::to_string(frames) +
                                 " ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=20 ! fakesink";
    return RunToEndCpuMs({portalProbe, "/bin/sh", "-c", pipeline}, std::chrono::seconds(60));
}

// Client's capture and encode of the portal's stream beside gst-launch-1.0 taking a stream of the
// same portal through pipewiresrc into jpegenc at the same quality, same screen, one after the
// other in each iteration, Client first in every other one. A GStreamer that fails is named in the
// label, and Client is still measured.
void BM_PipewiresrcComparison(benchmark::State& state)
{
    if (portalProbe.empty()) {
        state.SkipWithError("no portal-probe given (bench_wayland PORTAL_PROBE)");
        return;
    }
    for (const char* program : {"gst-launch-1.0", "gst-inspect-1.0"})
        if (!OnPath(program)) {
            state.SkipWithError("GStreamer is not installed (scripts/install-deps.sh --tests)");
            return;
        }
    if (std::system("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1") != 0) {
        state.SkipWithError("GStreamer's pipewiresrc is missing (gstreamer1.0-pipewire)");
        return;
    }
    FrameCapture capture([] { return std::make_unique<PortalScreenSource>(portal); });
    CaptureBitmap bitmap;
    std::vector<std::uint8_t> stream;
    FirstFrame(capture, bitmap, stream);
    static int repetition = 0;
    const bool clientFirst = repetition++ % 2 == 0;
    for (auto _ : state) {
        double clientMs = 0;
        const auto measureClient = [&] {
            const double cpu = ProcessCpuMs();
            for (int i = 0; i < LongRunFrames - ShortRunFrames; ++i) {
                std::this_thread::sleep_for(Pace);
                capture.CaptureFrame(bitmap, stream);
            }
            clientMs = (ProcessCpuMs() - cpu) / (LongRunFrames - ShortRunFrames);
        };
        std::optional<double> gstreamerMs;
        const auto measureGStreamer = [&] {
            try {
                const double shortRun = PipewiresrcRunCpuMs(ShortRunFrames);
                const double longRun = PipewiresrcRunCpuMs(LongRunFrames);
                gstreamerMs = (longRun - shortRun) / (LongRunFrames - ShortRunFrames);
            } catch (const std::exception& error) {
                state.SetLabel(std::string("GStreamer: ") + error.what());
            }
        };
        if (clientFirst) {
            measureClient();
            measureGStreamer();
        } else {
            measureGStreamer();
            measureClient();
        }
        state.counters["client_cpu_ms"] = clientMs;
        state.counters["client_bytes"] = static_cast<double>(stream.size());
        state.counters["client_first"] = clientFirst ? 1 : 0;
        if (gstreamerMs) {
            state.counters["gstreamer_cpu_ms"] = *gstreamerMs;
            state.counters["ratio_cpu_gstreamer"] = clientMs / *gstreamerMs;
        }
    }
}

BENCHMARK(BM_PortalGrantAndFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PortalCaptureFrameVersusBare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PipewiresrcComparison)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);  // the portal's dialogue runs on a Qt thread
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: bench_wayland [benchmark flags] [PORTAL_PROBE]\n");
        return 2;
    }
    if (argc == 2)
        portalProbe = argv[1];
    portal = std::make_shared<ScreenCastPortal>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    portal.reset();
    return 0;
}
