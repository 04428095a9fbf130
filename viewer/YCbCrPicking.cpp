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

// The same rule and conversion eight pixels at a time, where each four neighbouring target
// columns find their luma samples within 16 bytes and their pairs of chroma sums within 16 bytes:
// each lane of the vector then takes its four pixels' bytes out of one 16-byte load by one byte
// shuffle, instead of twelve loads of their own.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadWindows(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load8(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i ClampSamples(__m256i v)
{
    return _mm256_max_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(255)), _mm256_setzero_si256());
}

// The rule across on pairs of sums (the left in the low half), as PickHalvedLoop applies it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Across(__m256i pairs, __m256i leftWeight,
                                                                  __m256i rightWeight, __m256i bias)
{
    const __m256i left = _mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF));
    const __m256i right = _mm256_srli_epi32(pairs, 16);
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(leftWeight, left), _mm256_mullo_epi32(rightWeight, right));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), 4);
}

// y + ((product + OneHalf) >> ScaleBits), clamped: a colour of ToRgb.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Shifted(__m256i y, __m256i product)
{
    return ClampSamples(_mm256_add_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(product, _mm256_set1_epi32(OneHalf)), ScaleBits)));
}

[[gnu::target("avx2")]] void PickHalvedWindowedAvx2(const std::uint8_t* luma, const std::uint16_t* cbSums,
                                                   const std::uint16_t* crSums, const int* column,
                                                   const YCbCrPicking::Window* windows, int biasLeft,
                                                   int biasRight, QRgb* out, std::size_t groups)
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i leftBias = _mm256_set1_epi32(biasLeft);
    const __m256i biasStep = _mm256_set1_epi32(biasRight - biasLeft);
    const __m256i centre = _mm256_set1_epi32(128);
    for (std::size_t g = 0; g < groups; ++g) {
        const YCbCrPicking::Window& w = windows[g];
        const __m256i y = _mm256_shuffle_epi8(LoadWindows(luma + w.lumaStart[0], luma + w.lumaStart[1]), Load8(w.lumaShuffle));
        const __m256i chromaShuffle = Load8(w.chromaShuffle);
        const __m256i cbPairs = _mm256_shuffle_epi8(LoadWindows(cbSums + w.chromaStart[0], cbSums + w.chromaStart[1]), chromaShuffle);
        const __m256i crPairs = _mm256_shuffle_epi8(LoadWindows(crSums + w.chromaStart[0], crSums + w.chromaStart[1]), chromaShuffle);
        // The left sum is the nearer one of a right column.
        const __m256i right = _mm256_and_si256(Load8(column + 8 * g), one);
        const __m256i twiceRight = _mm256_add_epi32(right, right);
        const __m256i leftWeight = _mm256_add_epi32(one, twiceRight);
        const __m256i rightWeight = _mm256_sub_epi32(_mm256_set1_epi32(3), twiceRight);
        const __m256i bias = _mm256_add_epi32(leftBias, _mm256_mullo_epi32(right, biasStep));
        const __m256i blueDifference = _mm256_sub_epi32(Across(cbPairs, leftWeight, rightWeight, bias), centre);
        const __m256i redDifference = _mm256_sub_epi32(Across(crPairs, leftWeight, rightWeight, bias), centre);
        const __m256i red = Shifted(y, _mm256_mullo_epi32(redDifference, _mm256_set1_epi32(CrToR)));
        const __m256i green = Shifted(y, _mm256_sub_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), _mm256_mullo_epi32(blueDifference, _mm256_set1_epi32(CbToG))),
                                                          _mm256_mullo_epi32(redDifference, _mm256_set1_epi32(CrToG))));
        const __m256i blue = Shifted(y, _mm256_mullo_epi32(blueDifference, _mm256_set1_epi32(CbToB)));
        const __m256i pixels = _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(static_cast<int>(0xFF000000u)), _mm256_slli_epi32(red, 16)),
                                               _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), pixels);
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
    // Across alone the rule divides by 4; its sums down are 4 times the sample, so the bias is
    // scaled up by 4 to divide by 16 as the rule both ways does.
    biasLeft_ = chroma_.Down == 2 ? 8 : 1 * 4;
    biasRight_ = chroma_.Down == 2 ? 7 : 2 * 4;
    lumaRow_.resize(static_cast<std::size_t>(decoder.PlaneWidth(0)) + WindowBytes);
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
    const std::size_t groups = lumaColumn_.size() / 8;
    windows_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        Window& window = windows_[g];
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t first = 8 * g + 4 * half;
            const int lumaStart = lumaColumn_[first];
            const int chromaStart = chromaColumn_[first];
            window.lumaStart[half] = lumaStart;
            window.chromaStart[half] = chromaStart;
            for (std::size_t i = 0; i < 4; ++i) {
                const int lumaOffset = lumaColumn_[first + i] - lumaStart;
                const int chromaOffset = (chromaColumn_[first + i] - chromaStart) * 2;
                if (lumaOffset >= WindowBytes || chromaOffset + 4 > WindowBytes) {
                    windows_.clear(); // too far apart: the columns are picked one by one
                    return;
                }
                std::uint8_t* luma = window.lumaShuffle + 16 * half + 4 * i;
                std::uint8_t* chroma = window.chromaShuffle + 16 * half + 4 * i;
                luma[0] = static_cast<std::uint8_t>(lumaOffset);
                luma[1] = luma[2] = luma[3] = Unused;
                for (int b = 0; b < 4; ++b)
                    chroma[b] = static_cast<std::uint8_t>(chromaOffset + b); // the sum and the next, little-endian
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
    std::size_t windowed = 0;
    if (!windows_.empty()) {
        PickHalvedWindowedAvx2(lumaRow_.data(), cbSums_.data(), crSums_.data(), column, windows_.data(), biasLeft_,
                               biasRight_, out, windows_.size());
        windowed = 8 * windows_.size();
    }
    PickHalved(lumaRow_.data(), cbSums_.data(), crSums_.data(), column + windowed, chromaColumn_.data() + windowed,
               biasLeft_, biasRight_, out + windowed, width - windowed);
}
