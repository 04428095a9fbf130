// Where a shown desktop frame's milliseconds go in the picture area, stage by stage on the same
// 1920x1080 quality-20 file: libjpeg's entropy decode alone (the coefficients of the whole
// picture), the entropy decode with the floating-point inverse DCT (the component planes), the
// same with libjpeg's upsampling and colour conversion of every pixel (RGB rows), the picture
// area's decode into 800x600 (the planes, then only the shown pixels upsampled and converted),
// and the paint of a decoded 800x600 picture into the window's backing store.
#include "FrameView.h"
#include "ShownPictureArea.h"
#include "ReferenceJpeg.h"
#include "StretchedDecode.h"
#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegPlaneDecoder.h"
#include "jpeg/JpegImage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>

#include <vector>

namespace {

const TJPEGImage& Desktop()
{
    static const TJPEGImage image = [] {
        std::vector<std::uint8_t> bytes = EncodeJpeg(MakeDesktopPicture(1920, 1080), 20);
        TJPEGImage loaded;
        loaded.LoadFromStream(bytes);
        return loaded;
    }();
    return image;
}

void StageEntropyDecode(benchmark::State& state)
{
    const std::span<const std::uint8_t> bytes = Desktop().Bytes();
    for (auto _ : state)
        EntropyDecodeReference(bytes);
}
BENCHMARK(StageEntropyDecode)->Unit(benchmark::kMillisecond);

void StageInverseDct(benchmark::State& state)
{
    for (auto _ : state) {
        JpegPlaneDecoder decoder(Desktop());
        while (decoder.BandsRead() < decoder.BandCount())
            decoder.ReadBand();
        decoder.Finish();
    }
}
BENCHMARK(StageInverseDct)->Unit(benchmark::kMillisecond);

void StageColourEveryPixel(benchmark::State& state)
{
    for (auto _ : state) {
        JpegDecoder decoder(Desktop());
        while (decoder.NextRow() < decoder.Height())
            benchmark::DoNotOptimize(decoder.ReadRow().data());
        decoder.Finish();
    }
}
BENCHMARK(StageColourEveryPixel)->Unit(benchmark::kMillisecond);

void StageDecodeStretched(benchmark::State& state)
{
    QImage target(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        DecodeStretched(Desktop(), target);
}
BENCHMARK(StageDecodeStretched)->Unit(benchmark::kMillisecond);

// The frame decoded once; every repaint after draws the kept picture.
void StagePaint(benchmark::State& state)
{
    ShownPictureArea area;
    TImage& view = area.view;
    const std::span<const std::uint8_t> bytes = Desktop().Bytes();
    view.ShowFrame(bytes);
    view.repaint();
    for (auto _ : state)
        view.repaint();
}
BENCHMARK(StagePaint)->Unit(benchmark::kMillisecond);

} // namespace
