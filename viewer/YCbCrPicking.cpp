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
// at once, where the baseline's vectors would build each product out of shifts.
[[gnu::target_clones("avx2", "default")]] void ConvertFull(const int* y, const int* cb, const int* cr, QRgb* out,
                                                            std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x)
        out[x] = ToRgb(y[x], cb[x], cr[x]);
}

// Chroma from the two sums around each pixel, as the gather took them: the sum of the left
// column in the low half, of the right one in the high half. The nearer one weighs 3.
[[gnu::target_clones("avx2", "default")]] void ConvertHalved(const int* y, const std::uint32_t* cbSums,
                                                              const std::uint32_t* crSums, const int* right,
                                                              const int* bias, QRgb* out, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x) {
        const auto cbLeft = static_cast<int>(cbSums[x] & 0xFFFF);
        const auto crLeft = static_cast<int>(crSums[x] & 0xFFFF);
        const auto cbRight = static_cast<int>(cbSums[x] >> 16);
        const auto crRight = static_cast<int>(crSums[x] >> 16);
        const int leftWeight = 1 + 2 * right[x]; // the left sum is the nearer one of a right column
        const int rightWeight = 3 - 2 * right[x];
        const int cb = (leftWeight * cbLeft + rightWeight * cbRight + bias[x]) >> 4;
        const int cr = (leftWeight * crLeft + rightWeight * crRight + bias[x]) >> 4;
        out[x] = ToRgb(y[x], cb, cr);
    }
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
    right_.resize(width);
    bias_.resize(width);
    for (std::size_t x = 0; x < width; ++x) {
        right_[x] = lumaColumn_[x] & 1;
        // Across alone the rule divides by 4; its sums down are 4 times the sample, so the
        // bias is scaled up by 4 to divide by 16 as the rule both ways does.
        bias_[x] = chroma_.Down == 2 ? (right_[x] != 0 ? 7 : 8) : (right_[x] != 0 ? 2 : 1) * 4;
    }
    // One more column at each end, a copy of the edge one: the farther column of an edge column.
    cbSums_.resize(static_cast<std::size_t>(decoder.PlaneWidth(1)) + 2);
    crSums_.resize(cbSums_.size());
    cbPairs_.resize(width);
    crPairs_.resize(width);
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
    // One load takes the sums of both chroma columns around a pixel: the one left of it (its
    // own for a right column) and the next.
    const std::uint16_t* cbSums = cbSums_.data();
    const std::uint16_t* crSums = crSums_.data();
    std::uint32_t* cbPairs = cbPairs_.data();
    std::uint32_t* crPairs = crPairs_.data();
    for (std::size_t x = 0; x < width; ++x) {
        const int at = column[x];
        y[x] = luma[at];
        const int left = (at >> 1) + (at & 1); // counted from the copy before the plane
        std::memcpy(&cbPairs[x], cbSums + left, sizeof cbPairs[x]);
        std::memcpy(&crPairs[x], crSums + left, sizeof crPairs[x]);
    }
    ConvertHalved(y, cbPairs, crPairs, right_.data(), bias_.data(), out, width);
}
