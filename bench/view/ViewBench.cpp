// What a received desktop frame costs the picture area: the header parse at ShowFrame, and the
// decode straight into the stretched 800x600 picture at the first paint, next to a plain full
// libjpeg decode of the same file.
#include "FrameView.h"
#include "JpegSamples.h"
#include "StretchedDecode.h"
#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegImage.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
