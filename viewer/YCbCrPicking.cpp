#include "YCbCrPicking.h"

#include "StretchedDecode.h"

#include <algorithm>
#include <cstring>

namespace {

// libjpeg's fixed point: a constant scaled by 2^16 and rounded, and the half added before a shift.
constexpr int ScaleBits = 16;
constexpr int Fix(double value) { return static_cast<int>(value * (1 << ScaleBits) + 0.5); }
constexpr int OneHalf = 1 << (ScaleBits - 1);
constexpr int CrToR = Fix(1.40200);
constexpr int CbToB = Fix(1.77200);
constexpr int CrToG = Fix(0.71414);
constexpr int CbToG = Fix(0.34414);

constexpr int Clamp(int sample) { return std::min(std::max(sample, 0), 255); }

// libjpeg's conversion of one pixel.
inline QRgb ToRgb(int y, int cb, int cr)
{
    const int blueDifference = cb - 128;
    const int redDifference = cr - 128;
    const int red = Clamp(y + ((CrToR * redDifference + OneHalf) >> ScaleBits));
    const int green = Clamp(y + ((-CbToG * blueDifference + OneHalf - CrToG * redDifference) >> ScaleBits));
    const int blue = Clamp(y + ((CbToB * blueDifference + OneHalf) >> ScaleBits));
    return 0xFF000000u | static_cast<QRgb>(red << 16 | green << 8 | blue);
}

// The loops below make four products a pixel and run over whole rows: with AVX2 eight pixels
// at once, where the baseline's vectors would build each product out of shifts. Each is built
// twice, for AVX2 and for the baseline, and chosen by the processor at the call. (Not with
// target_clones: its resolver runs before the sanitizers' runtimes are up, and crashes there.)
[[gnu::always_inline]] inline void ConvertFullLoop(const int* y, const int* cb, const int* cr, QRgb* out,
                                                    std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x)
        out[x] = ToRgb(y[x], cb[x], cr[x]);
}

// One pass over the row where chroma is halved across: luma and the sums of the two chroma
// columns around each pixel, taken by one load each (the luma row has slack for a word at its
// last sample), then the rule across and the conversion. The nearer sum weighs 3.
[[gnu::always_inline]] inline void PickHalvedLoop(const std::uint8_t* luma, const std::uint16_t* cbSums,
                                                   const std::uint16_t* crSums, const int* column,
                                                   const int* chromaColumn, int biasLeft, int biasRight,
                                                   QRgb* __restrict out, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x) {
        const int at = column[x];
        std::uint32_t lumaWord, cbPair, crPair;
        std::memcpy(&lumaWord, luma + at, sizeof lumaWord);
        const int right = at & 1;
        const int left = chromaColumn[x];
        std::memcpy(&cbPair, cbSums + left, sizeof cbPair);
        std::memcpy(&crPair, crSums + left, sizeof crPair);
        const int leftWeight = 1 + 2 * right; // the left sum is the nearer one of a right column
        const int rightWeight = 3 - 2 * right;
        const int bias = right != 0 ? biasRight : biasLeft;
        const int cb = (leftWeight * static_cast<int>(cbPair & 0xFFFF) + rightWeight * static_cast<int>(cbPair >> 16) + bias) >> 4;
        const int cr = (leftWeight * static_cast<int>(crPair & 0xFFFF) + rightWeight * static_cast<int>(crPair >> 16) + bias) >> 4;
        out[x] = ToRgb(static_cast<int>(lumaWord & 0xFF), cb, cr);
    }
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init(); // may run before the library's own constructor has
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

[[gnu::target("avx2")]] void ConvertFullAvx2(const int* y, const int* cb, const int* cr, QRgb* out, std::size_t count)
{
    ConvertFullLoop(y, cb, cr, out, count);
}

void ConvertFullBaseline(const int* y, const int* cb, const int* cr, QRgb* out, std::size_t count)
{
    ConvertFullLoop(y, cb, cr, out, count);
}

void ConvertFull(const int* y, const int* cb, const int* cr, QRgb* out, std::size_t count)
{
    (HasAvx2() ? ConvertFullAvx2 : ConvertFullBaseline)(y, cb, cr, out, count);
}

[[gnu::target("avx2")]] void PickHalvedAvx2(const std::uint8_t* luma, const std::uint16_t* cbSums,
                                           const std::uint16_t* crSums, const int* column, const int* chromaColumn,
                                           int biasLeft, int biasRight, QRgb* __restrict out, std::size_t count)
{
    PickHalvedLoop(luma, cbSums, crSums, column, chromaColumn, biasLeft, biasRight, out, count);
}

void PickHalvedBaseline(const std::uint8_t* luma, const std::uint16_t* cbSums, const std::uint16_t* crSums,
                        const int* column, const int* chromaColumn, int biasLeft, int biasRight,
                        QRgb* __restrict out, std::size_t count)
{
    PickHalvedLoop(luma, cbSums, crSums, column, chromaColumn, biasLeft, biasRight, out, count);
}

void PickHalved(const std::uint8_t* luma, const std::uint16_t* cbSums, const std::uint16_t* crSums,
                const int* column, const int* chromaColumn, int biasLeft, int biasRight, QRgb* __restrict out,
                std::size_t count)
{
    (HasAvx2() ? PickHalvedAvx2 : PickHalvedBaseline)(luma, cbSums, crSums, column, chromaColumn, biasLeft, biasRight,
                                                    out, count);
}

bool Supported(JpegChromaSampling chroma)
{
    return chroma == JpegChromaSampling{1, 1} || chroma == JpegChromaSampling{2, 1} ||
           chroma == JpegChromaSampling{2, 2};
}

} // namespace

bool YCbCrPicking::Covers(const JpegHeader& header)
{
    if (!Supported(header.Chroma))
        return false;
    const int chromaWidth = (header.Width + header.Chroma.Across - 1) / header.Chroma.Across;
    return header.Chroma.Across == 1 || chromaWidth > 2;
}

YCbCrPicking::YCbCrPicking(JpegDecoder& decoder, JpegChromaSampling chroma, int targetWidth)
    : decoder_(decoder), chroma_(chroma)
{
    const auto width = static_cast<std::size_t>(targetWidth);
    lumaColumn_.resize(width);
    for (int x = 0; x < targetWidth; ++x)
        lumaColumn_[static_cast<std::size_t>(x)] = NearestSource(x, decoder.PlaneWidth(0), targetWidth);
    y_.resize(width);
    if (chroma_.Across == 1) {
        cb_.resize(width);
        cr_.resize(width);
        return;
    }
    // Across alone the rule divides by 4; its sums down are 4 times the sample, so the bias is
    // scaled up by 4 to divide by 16 as the rule both ways does.
    biasLeft_ = chroma_.Down == 2 ? 8 : 1 * 4;
    biasRight_ = chroma_.Down == 2 ? 7 : 2 * 4;
    lumaRow_.resize(static_cast<std::size_t>(decoder.PlaneWidth(0)) + sizeof(std::uint32_t));
    // One more column at each end, a copy of the edge one: the farther column of an edge column.
    cbSums_.resize(static_cast<std::size_t>(decoder.PlaneWidth(1)) + 2);
    // The chroma column left of each picked pixel, counted from the copy before the plane: the
    // pixel's own one for a right output of a chroma sample, the one before it for a left output.
    chromaColumn_.resize(width);
    for (std::size_t x = 0; x < width; ++x)
        chromaColumn_[x] = (lumaColumn_[x] >> 1) + (lumaColumn_[x] & 1);
    crSums_.resize(cbSums_.size());
}

void YCbCrPicking::ReadBandsFor(int lumaRow, int lowestChromaRow)
{
    // The row above the luma row's chroma lies at most one band higher, the one below at most
    // one band lower: all within the bands the decoder keeps.
    const int lastBand = std::max(lumaRow / decoder_.BandHeight(0), lowestChromaRow / decoder_.BandHeight(1));
    while (decoder_.BandsRead() <= lastBand)
        decoder_.ReadBand();
}

void YCbCrPicking::SumDown(int lumaRow)
{
    const std::size_t width = cbSums_.size() - 2;
    const int chromaRow = lumaRow / chroma_.Down;
    const int farRow = chroma_.Down == 1 ? chromaRow
                                         : std::clamp(chromaRow + ((lumaRow & 1) != 0 ? 1 : -1), 0,
                                                      decoder_.PlaneHeight(1) - 1);
    for (const int component : {1, 2}) {
        std::uint16_t* sums = (component == 1 ? cbSums_ : crSums_).data();
        const std::uint8_t* nearer = decoder_.PlaneRow(component, chromaRow).data();
        const std::uint8_t* farther = decoder_.PlaneRow(component, farRow).data();
        for (std::size_t c = 0; c < width; ++c)
            sums[c + 1] = static_cast<std::uint16_t>(3 * nearer[c] + farther[c]); // 4 times it when not halved down
        sums[0] = sums[1];
        sums[width + 1] = sums[width];
    }
}

void YCbCrPicking::PickRow(int sourceRow, QRgb* out)
{
    ReadBandsFor(sourceRow, std::min(sourceRow / chroma_.Down + chroma_.Down - 1, decoder_.PlaneHeight(1) - 1));

    const std::uint8_t* luma = decoder_.PlaneRow(0, sourceRow).data();
    const std::size_t width = lumaColumn_.size();
    const int* column = lumaColumn_.data();
    int* y = y_.data();
    if (chroma_.Across == 1) {
        const std::uint8_t* cbRow = decoder_.PlaneRow(1, sourceRow).data();
        const std::uint8_t* crRow = decoder_.PlaneRow(2, sourceRow).data();
        int* cb = cb_.data();
        int* cr = cr_.data();
        for (std::size_t x = 0; x < width; ++x) {
            y[x] = luma[column[x]];
            cb[x] = cbRow[column[x]];
            cr[x] = crRow[column[x]];
        }
        ConvertFull(y, cb, cr, out, width);
        return;
    }
    SumDown(sourceRow);
    std::memcpy(lumaRow_.data(), luma, static_cast<std::size_t>(decoder_.PlaneWidth(0)));
    PickHalved(lumaRow_.data(), cbSums_.data(), crSums_.data(), column, chromaColumn_.data(), biasLeft_, biasRight_, out, width);
}
