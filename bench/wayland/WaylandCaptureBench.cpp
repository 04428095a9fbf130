// Cost of one frame of a Wayland desktop's screen, received from its screen-cast portal's
// PipeWire stream: CaptureFrame (the newest buffer copied out, encoded) beside a bare libjpeg
// encode of the same pixels, and the time from asking the portal to the grant and to the first
// frame. Runs inside the desktop's session (scripts/wayland-desktop.sh run DIR -- ...), with the
// screen kept changing faster than frames are taken (bench/wayland/run.sh), so the stream keeps
// delivering, as it does while a user works.
//
// "cpu_ms" is this process's CPU time per frame, all threads (PipeWire's included).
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

// The plain way to encode, as the X11 benchmark has it: one libjpeg call sequence on the
// B,G,R,X pixels into a buffer that is already large enough.
class BareEncode {
public:
    BareEncode() : buffer_(8 * 1024 * 1024) {}
    std::size_t Encode(const CaptureBitmap& bitmap)
    {
        jpeg_compress_struct compressor;
        jpeg_error_mgr errors;
        compressor.err = jpeg_std_error(&errors);
        jpeg_create_compress(&compressor);
        unsigned char* out = buffer_.data();
        unsigned long size = buffer_.size();
        jpeg_mem_dest(&compressor, &out, &size);
        compressor.image_width = static_cast<JDIMENSION>(bitmap.Width);
        compressor.image_height = static_cast<JDIMENSION>(bitmap.Height);
        compressor.input_components = 4;
        compressor.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&compressor);
        compressor.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&compressor, FrameQuality, TRUE);
        jpeg_start_compress(&compressor, TRUE);
        rows_.resize(static_cast<std::size_t>(bitmap.Height));
        for (int y = 0; y < bitmap.Height; ++y)
            rows_[y] = const_cast<JSAMPROW>(bitmap.Pixels + y * bitmap.Stride);
        while (compressor.next_scanline < compressor.image_height)
            jpeg_write_scanlines(&compressor, rows_.data() + compressor.next_scanline,
                                 compressor.image_height - compressor.next_scanline);
        jpeg_finish_compress(&compressor);
        jpeg_destroy_compress(&compressor);
        if (out != buffer_.data())
            throw std::runtime_error("bare encode outgrew its buffer");
        return size;
    }

private:
    std::vector<std::uint8_t> buffer_;
    std::vector<JSAMPROW> rows_;
};

std::shared_ptr<RestoreToken> restoreToken = std::make_shared<RestoreToken>();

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
        PortalScreenSource source(restoreToken);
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
    FrameCapture capture([] { return std::make_unique<PortalScreenSource>(restoreToken); });
    CaptureBitmap bitmap;
    std::vector<std::uint8_t> stream;
    FirstFrame(capture, bitmap, stream);
    std::vector<std::uint8_t> pixels(bitmap.Pixels, bitmap.Pixels + bitmap.Stride * bitmap.Height);
    const CaptureBitmap frozen{bitmap.Width, bitmap.Height, bitmap.Stride, pixels.data()};
    BareEncode bare;
    constexpr int Frames = 20;
    // Captures are paced slower than the stream delivers, so each one copies a fresh buffer out,
    // as a tick does; the stream's own work between them counts too.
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
        state.counters["width"] = bitmap.Width;
        state.counters["height"] = bitmap.Height;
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
