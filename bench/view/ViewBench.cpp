// What a received desktop frame costs the picture area: the header parse at ShowFrame, the
// decode straight into the stretched 800x600 picture at the first paint, and the whole way from
// ShowFrame to the painted area beside a bare libjpeg full decode plus nearest-neighbour stretch
// of the same file, alternating in one run.
#include "BenchClock.h"
#include "ShownPictureArea.h"
#include "FrameView.h"
#include "ReferenceJpeg.h"
#include "StretchedDecode.h"
#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegImage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>

#include <vector>

namespace {

// A 1920x1080 desktop at the quality the sender uses.
const std::vector<std::uint8_t>& DesktopFrame()
{
    static const std::vector<std::uint8_t> frame = EncodeJpeg(MakeDesktopPicture(1920, 1080), 20);
    return frame;
}

void HeaderParse(benchmark::State& state)
{
    const std::vector<std::uint8_t>& frame = DesktopFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadJpegHeader(frame));
    state.counters["file_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(HeaderParse);

void DecodeAndStretchTo800x600(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes = DesktopFrame();
    TJPEGImage image;
    image.LoadFromStream(bytes);
    for (auto _ : state) {
        QImage target(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        DecodeStretched(image, target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(DecodeAndStretchTo800x600)->Unit(benchmark::kMillisecond);

void LibjpegFullDecode(benchmark::State& state)
{
    const std::vector<std::uint8_t>& frame = DesktopFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeReference(frame).Pixels.data());
}
BENCHMARK(LibjpegFullDecode)->Unit(benchmark::kMillisecond);

// The plain way to show a frame: every row decoded by libjpeg into a buffer kept from frame to
// frame (floating-point IDCT, RGB, as the picture area decodes), then every target pixel copied
// from its nearest source pixel.
class BareDecodeAndStretch {
public:
    BareDecodeAndStretch() : target_(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied) {}

    const QImage& Show(const std::vector<std::uint8_t>& file)
    {
        DecodeReferenceInto(file, decoded_);
        const int width = decoded_.Width, height = decoded_.Height;
        for (int y = 0; y < ViewHeight; ++y) {
            const std::uint8_t* row = decoded_.Pixel(0, NearestSource(y, height, ViewHeight));
            auto* out = reinterpret_cast<QRgb*>(target_.scanLine(y));
            for (int x = 0; x < ViewWidth; ++x) {
                const std::uint8_t* p = row + NearestSource(x, width, ViewWidth) * 3;
                out[x] = qRgb(p[0], p[1], p[2]);
            }
        }
        return target_;
    }

private:
    QImage target_;
    SamplePicture decoded_;
};

// ratio = (ShowFrame + the paint that decodes and draws it) / (bare decode + stretch), CPU time.
void FrameViewVersusBare(benchmark::State& state)
{
    ShownPictureArea area;
    TImage& view = area.view;
    BareDecodeAndStretch bare;
    const std::vector<std::uint8_t>& frame = DesktopFrame();

    double bareCpu = 0, bareWall = 0, viewCpu = 0, viewWall = 0;
    for (auto _ : state) {
        double cpu = ProcessCpuMs(), wall = WallMs();
        benchmark::DoNotOptimize(bare.Show(frame).constBits());
        bareCpu += ProcessCpuMs() - cpu;
        bareWall += WallMs() - wall;

        cpu = ProcessCpuMs(), wall = WallMs();
        view.ShowFrame(frame); // borrowed, as the reassembly lends it
        view.repaint();
        viewCpu += ProcessCpuMs() - cpu;
        viewWall += WallMs() - wall;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["bare_cpu_ms"] = bareCpu / frames;
    state.counters["view_cpu_ms"] = viewCpu / frames;
    state.counters["ratio_cpu"] = viewCpu / bareCpu;
    state.counters["bare_wall_ms"] = bareWall / frames;
    state.counters["view_wall_ms"] = viewWall / frames;
    state.counters["ratio_wall"] = viewWall / bareWall;
    state.counters["decoded_frames"] = view.DecodedFrames();
}
BENCHMARK(FrameViewVersusBare)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
