#include "YCbCrPicking.h"

#include "StretchedDecode.h"

#include <immintrin.h>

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

// The bytes one load of a window takes, and the slack its rows need beyond their last sample.
constexpr int WindowBytes = 16;
static_assert(JpegDecoder::PlaneRowSlack >= WindowBytes, "a window at a luma row's last sample stays readable");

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

// 3 * the nearer row + the farther one, sample by sample.
[[gnu::always_inline]] inline void SumRowsLoop(const std::uint8_t* nearer, const std::uint8_t* farther,
                                               std::uint16_t* __restrict sums, std::size_t count)
{
    for (std::size_t c = 0; c < count; ++c)
        sums[c] = static_cast<std::uint16_t>(3 * nearer[c] + farther[c]);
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

[[gnu::target("avx2")]] void SumRowsAvx2(const std::uint8_t* nearer, const std::uint8_t* farther,
                                        std::uint16_t* __restrict sums, std::size_t count)
{
    SumRowsLoop(nearer, farther, sums, count);
}

void SumRowsBaseline(const std::uint8_t* nearer, const std::uint8_t* farther, std::uint16_t* __restrict sums,
                     std::size_t count)
{
    SumRowsLoop(nearer, farther, sums, count);
}

void SumRows(const std::uint8_t* nearer, const std::uint8_t* farther, std::uint16_t* __restrict sums,
             std::size_t count)
{
    (HasAvx2() ? SumRowsAvx2 : SumRowsBaseline)(nearer, farther, sums, count);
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

// The same rule and conversion sixteen pixels at a time in 16-bit lanes, where each four
// neighbouring target columns find their luma samples within 16 bytes and their pairs of chroma
// sums within 16 bytes: each half of a vector takes its four pixels' samples out of one 16-byte
// load by one byte shuffle, instead of twelve loads of their own.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadWindows(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load32(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// The sixteen columns' samples of a row of luma or of sums: windows 0 and 1 fill one vector's
// halves, 2 and 3 the other's, by their shuffles. The columns lie in the order the packing to
// pixels ends in two whole stores: the low half holds columns 0-3 and 8-11, the high one 4-7 and
// 12-15.
template <typename Sample>
[[gnu::target("avx2"), gnu::always_inline]] inline void Gather(const Sample* row, const std::int32_t* start,
                                                              const std::uint8_t (*shuffle)[32], __m256i& first,
                                                              __m256i& second)
{
    first = _mm256_shuffle_epi8(LoadWindows(row + start[0], row + start[1]), Load32(shuffle[0]));
    second = _mm256_shuffle_epi8(LoadWindows(row + start[2], row + start[3]), Load32(shuffle[1]));
}

// The rule across, centred: (3 * the nearer sum + the farther one + bias) / 16 - 128.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Across(const std::uint16_t* sums,
                                                                  const YCbCrPicking::Window& w, __m256i bias)
{
    __m256i first, second;
    Gather(sums, w.chromaStart, w.chromaShuffle, first, second);
    // Each half of the two holds its four columns' nearer sums, then their farther ones.
    const __m256i nearer = _mm256_unpacklo_epi64(first, second);
    const __m256i farther = _mm256_unpackhi_epi64(first, second);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(nearer, nearer), nearer),
                                         _mm256_add_epi16(farther, bias));
    return _mm256_srai_epi16(sum, 4);
}

// CrToR is 65536 + 26345 and CbToB 2 * 65536 - 14942: the whole multiples of 65536 are added as
// the difference itself, once for red and twice for blue, and the rest, (difference * rest +
// OneHalf) >> ScaleBits, is one rounding multiply, (difference * half + 2^14) >> 15, by half the
// rest. That gives the same for every difference a sample can have, as checked here.
constexpr int RedRest = CrToR - 65536;
constexpr int BlueRest = CbToB - 2 * 65536;
constexpr bool RoundsAsTheRest(int rest)
{
    for (int difference = -128; difference <= 127; ++difference)
        if (((difference * (rest / 2) + (1 << 14)) >> 15) != ((difference * rest + OneHalf) >> ScaleBits))
            return false;
    return true;
}
static_assert(RoundsAsTheRest(RedRest) && RoundsAsTheRest(BlueRest), "one rounding multiply rounds as libjpeg");

// Green's two products summed before the shift, in 32-bit lanes: the columns of each half,
// taken apart in two and put back in their order by the pack.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i GreenOffset(__m256i blueDifference, __m256i redDifference)
{
    // -CrToG is 18734 - 65536: 18734 here, and the red difference taken off after the shift.
    const __m256i constants = _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(65536 - CrToG) << 16) |
                                                                 static_cast<std::uint16_t>(-CbToG)));
    const __m256i half = _mm256_set1_epi32(OneHalf);
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(blueDifference, redDifference), constants);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(blueDifference, redDifference), constants);
    const __m256i shifted = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(low, half), ScaleBits),
                                               _mm256_srai_epi32(_mm256_add_epi32(high, half), ScaleBits));
    return _mm256_sub_epi16(shifted, redDifference);
}

[[gnu::target("avx2")]] void PickHalvedWindowedAvx2(const std::uint8_t* luma, const std::uint16_t* cbSums,
                                                   const std::uint16_t* crSums, const YCbCrPicking::Window* windows,
                                                   QRgb* out, std::size_t groups)
{
    const __m256i redHalf = _mm256_set1_epi16(static_cast<std::int16_t>(RedRest / 2));
    const __m256i blueHalf = _mm256_set1_epi16(static_cast<std::int16_t>(BlueRest / 2));
    const __m256i opaque = _mm256_set1_epi16(255);
    for (std::size_t g = 0; g < groups; ++g) {
        const YCbCrPicking::Window& w = windows[g];
        __m256i lumaFirst, lumaSecond;
        Gather(luma, w.lumaStart, w.lumaShuffle, lumaFirst, lumaSecond);
        const __m256i y = _mm256_or_si256(lumaFirst, lumaSecond);
        const __m256i bias = Load32(w.bias);
        const __m256i blueDifference = Across(cbSums, w, bias);
        const __m256i redDifference = Across(crSums, w, bias);
        const __m256i red = _mm256_add_epi16(_mm256_add_epi16(y, redDifference),
                                             _mm256_mulhrs_epi16(redDifference, redHalf));
        const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(blueDifference, blueDifference)),
                                              _mm256_mulhrs_epi16(blueDifference, blueHalf));
        const __m256i green = _mm256_add_epi16(y, GreenOffset(blueDifference, redDifference));
        // The packs clamp to 0..255; each half then holds its eight columns' bytes.
        const __m256i blueRed = _mm256_packus_epi16(blue, red);
        const __m256i greenAlpha = _mm256_packus_epi16(green, opaque);
        const __m256i blueGreen = _mm256_unpacklo_epi8(blueRed, greenAlpha);
        const __m256i redAlpha = _mm256_unpackhi_epi8(blueRed, greenAlpha);
        auto* at = reinterpret_cast<__m256i*>(out + 16 * g);
        _mm256_storeu_si256(at, _mm256_unpacklo_epi16(blueGreen, redAlpha));     // columns 0-7
        _mm256_storeu_si256(at + 1, _mm256_unpackhi_epi16(blueGreen, redAlpha)); // columns 8-15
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
    if (chroma_.Across == 1) {
        y_.resize(width);
        cb_.resize(width);
        cr_.resize(width);
        return;
    }
    // Across alone the rule divides by 4; its sums down are 4 times the sample, so the bias is
    // scaled up by 4 to divide by 16 as the rule both ways does.
    biasLeft_ = chroma_.Down == 2 ? 8 : 1 * 4;
    biasRight_ = chroma_.Down == 2 ? 7 : 2 * 4;
    // One more column at each end, a copy of the edge one: the farther column of an edge column.
    cbSums_.resize(static_cast<std::size_t>(decoder.PlaneWidth(1)) + 2 + WindowBytes / sizeof(std::uint16_t));
    // The chroma column left of each picked pixel, counted from the copy before the plane: the
    // pixel's own one for a right output of a chroma sample, the one before it for a left output.
    chromaColumn_.resize(width);
    for (std::size_t x = 0; x < width; ++x)
        chromaColumn_[x] = (lumaColumn_[x] >> 1) + (lumaColumn_[x] & 1);
    crSums_.resize(cbSums_.size());
    MakeWindows();
}

void YCbCrPicking::MakeWindows()
{
    if (!HasAvx2())
        return; // the windows serve the AVX2 loop alone
    constexpr std::uint8_t Unused = 0x80; // a shuffle index with its top bit set gives zero
    const std::size_t groups = lumaColumn_.size() / 16;
    windows_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        Window& window = windows_[g];
        std::memset(window.lumaShuffle, Unused, sizeof window.lumaShuffle);
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            const std::size_t first = 16 * g + 4 * quarter;
            const int lumaStart = lumaColumn_[first];
            const int chromaStart = chromaColumn_[first];
            window.lumaStart[quarter] = lumaStart;
            window.chromaStart[quarter] = chromaStart;
            // Quarters 0 and 1 go to the halves of the first vector, 2 and 3 to the second's; in
            // its half a quarter's luma lands in words 0-3 from the first, 4-7 from the second.
            const std::size_t vector = quarter >> 1;
            const std::size_t half = quarter & 1;
            for (std::size_t i = 0; i < 4; ++i) {
                const int column = lumaColumn_[first + i];
                const int right = column & 1;
                const int lumaOffset = column - lumaStart;
                // The nearer sum of a right column is the left one of its pair.
                const int nearer = chromaColumn_[first + i] + 1 - right - chromaStart;
                const int farther = chromaColumn_[first + i] + right - chromaStart;
                if (lumaOffset >= WindowBytes || 2 * std::max(nearer, farther) + 2 > WindowBytes) {
                    windows_.clear(); // too far apart: the columns are picked one by one
                    return;
                }
                window.lumaShuffle[vector][16 * half + 2 * (4 * vector + i)] = static_cast<std::uint8_t>(lumaOffset);
                std::uint8_t* chroma = window.chromaShuffle[vector] + 16 * half;
                for (int b = 0; b < 2; ++b) { // little-endian sums
                    chroma[2 * i + b] = static_cast<std::uint8_t>(2 * nearer + b);
                    chroma[8 + 2 * i + b] = static_cast<std::uint8_t>(2 * farther + b);
                }
                window.bias[8 * half + 4 * vector + i] = static_cast<std::int16_t>((right != 0 ? biasRight_ : biasLeft_) - 128 * 16);
            }
        }
    }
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
    const auto width = static_cast<std::size_t>(decoder_.PlaneWidth(1));
    const int chromaRow = lumaRow / chroma_.Down;
    const int farRow = chroma_.Down == 1 ? chromaRow
                                         : std::clamp(chromaRow + ((lumaRow & 1) != 0 ? 1 : -1), 0,
                                                      decoder_.PlaneHeight(1) - 1);
    for (const int component : {1, 2}) {
        std::uint16_t* sums = (component == 1 ? cbSums_ : crSums_).data();
        const std::uint8_t* nearer = decoder_.PlaneRow(component, chromaRow).data();
        const std::uint8_t* farther = decoder_.PlaneRow(component, farRow).data();
        SumRows(nearer, farther, sums + 1, width); // 4 times the sample when not halved down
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
    std::size_t windowed = 0;
    if (!windows_.empty()) {
        PickHalvedWindowedAvx2(luma, cbSums_.data(), crSums_.data(), windows_.data(), out, windows_.size());
        windowed = 16 * windows_.size();
    }
    PickHalved(luma, cbSums_.data(), crSums_.data(), column + windowed, chromaColumn_.data() + windowed,
               biasLeft_, biasRight_, out + windowed, width - windowed);
}
