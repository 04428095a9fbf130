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

// The bytes a window holds (one load of a window, two of a wide one); a wide window's are the
// slack its rows need beyond their last sample.
constexpr int WindowBytes = 16;
constexpr int WideWindowBytes = 128;
static_assert(JpegDecoder::PlaneRowSlack >= WideWindowBytes, "a window at a row's last sample stays readable");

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

// The rule down on the sums across of the nearer and the farther chroma row, then the
// conversion, column by column; the luma row is read at each column's sample.
[[gnu::always_inline]] inline void PickHalvedLoop(const std::uint8_t* luma, const std::uint16_t* cbNearer,
                                                   const std::uint16_t* cbFarther, const std::uint16_t* crNearer,
                                                   const std::uint16_t* crFarther, const int* column,
                                                   const int* bias, QRgb* __restrict out, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x) {
        const int cb = (3 * cbNearer[x] + cbFarther[x] + bias[x]) >> 4;
        const int cr = (3 * crNearer[x] + crFarther[x] + bias[x]) >> 4;
        out[x] = ToRgb(luma[column[x]], cb, cr);
    }
}

// What the processor offers the loops, asked once.
struct VectorSupport {
    bool avx2;
    bool wide; // AVX-512 BW and VBMI
};

const VectorSupport& Vectors()
{
    static const VectorSupport support = [] {
        __builtin_cpu_init(); // may run before the library's own constructor has
        return VectorSupport{__builtin_cpu_supports("avx2") != 0,
                             __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0};
    }();
    return support;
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
    (Vectors().avx2 ? ConvertFullAvx2 : ConvertFullBaseline)(y, cb, cr, out, count);
}

// 3 * the nearer sample + the farther one, column by column.
void SumAcross(const std::uint8_t* row, const int* nearer, const int* farther, std::uint16_t* sums,
               std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x)
        sums[x] = static_cast<std::uint16_t>(3 * row[nearer[x]] + row[farther[x]]);
}

[[gnu::target("avx2")]] void PickHalvedAvx2(const std::uint8_t* luma, const std::uint16_t* cbNearer,
                                           const std::uint16_t* cbFarther, const std::uint16_t* crNearer,
                                           const std::uint16_t* crFarther, const int* column, const int* bias,
                                           QRgb* __restrict out, std::size_t count)
{
    PickHalvedLoop(luma, cbNearer, cbFarther, crNearer, crFarther, column, bias, out, count);
}

void PickHalvedBaseline(const std::uint8_t* luma, const std::uint16_t* cbNearer, const std::uint16_t* cbFarther,
                        const std::uint16_t* crNearer, const std::uint16_t* crFarther, const int* column,
                        const int* bias, QRgb* __restrict out, std::size_t count)
{
    PickHalvedLoop(luma, cbNearer, cbFarther, crNearer, crFarther, column, bias, out, count);
}

void PickHalved(const std::uint8_t* luma, const std::uint16_t* cbNearer, const std::uint16_t* cbFarther,
                const std::uint16_t* crNearer, const std::uint16_t* crFarther, const int* column, const int* bias,
                QRgb* __restrict out, std::size_t count)
{
    (Vectors().avx2 ? PickHalvedAvx2 : PickHalvedBaseline)(luma, cbNearer, cbFarther, crNearer, crFarther, column, bias,
                                                    out, count);
}

// The same rules and conversion sixteen pixels at a time in 16-bit lanes, where each four
// neighbouring target columns find their luma samples within 16 bytes of the luma row and their
// nearer and farther chroma samples within 16 bytes of a chroma row: each half of a vector takes
// its four columns' samples out of one 16-byte load by one byte shuffle, instead of loads of
// their own.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadWindows(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load32(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

// The sixteen columns' samples of a luma or chroma row, as words: windows 0 and 1 fill one
// vector's halves, 2 and 3 the other's, by their shuffles. The columns lie in the order the
// packing to pixels ends in two whole stores: the low half holds columns 0-3 and 8-11, the high
// one 4-7 and 12-15.
[[gnu::target("avx2"), gnu::always_inline]] inline void Gather(const std::uint8_t* row, const std::int32_t* start,
                                                              const std::uint8_t (*shuffle)[32], __m256i& first,
                                                              __m256i& second)
{
    first = _mm256_shuffle_epi8(LoadWindows(row + start[0], row + start[1]), Load32(shuffle[0]));
    second = _mm256_shuffle_epi8(LoadWindows(row + start[2], row + start[3]), Load32(shuffle[1]));
}

// The rule down on two rows of sums across, centred: (3 * the nearer + the farther + bias) / 16
// - 128.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Down(const std::uint16_t* nearer,
                                                                const std::uint16_t* farther, __m256i bias)
{
    const __m256i near = Load32(nearer);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(near, near), near),
                                         _mm256_add_epi16(Load32(farther), bias));
    return _mm256_srai_epi16(sum, 4);
}

// The sums across of a chroma row for sixteen columns, in the vectors' order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SumsOfWindow(const std::uint8_t* row,
                                                                       const YCbCrPicking::Window& window)
{
    __m256i first, second;
    Gather(row, window.chromaStart, window.chromaShuffle, first, second);
    // Each half of the two holds its four columns' nearer samples, then their farther ones.
    const __m256i nearer = _mm256_unpacklo_epi64(first, second);
    const __m256i farther = _mm256_unpackhi_epi64(first, second);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(nearer, nearer), nearer), farther);
}

// Both chroma rows in one pass: the windows serve the two alike.
[[gnu::target("avx2")]] void SumAcrossWindowedAvx2(const std::uint8_t* cbRow, const std::uint8_t* crRow,
                                                  const YCbCrPicking::Window* windows, std::uint16_t* cbSums,
                                                  std::uint16_t* crSums, std::size_t groups)
{
    for (std::size_t g = 0; g < groups; ++g) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cbSums + 16 * g), SumsOfWindow(cbRow, windows[g]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(crSums + 16 * g), SumsOfWindow(crRow, windows[g]));
    }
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

[[gnu::target("avx2")]] void PickHalvedWindowedAvx2(const std::uint8_t* luma, const std::uint16_t* cbNearer,
                                                   const std::uint16_t* cbFarther, const std::uint16_t* crNearer,
                                                   const std::uint16_t* crFarther, const YCbCrPicking::Window* windows,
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
        const __m256i blueDifference = Down(cbNearer + 16 * g, cbFarther + 16 * g, bias);
        const __m256i redDifference = Down(crNearer + 16 * g, crFarther + 16 * g, bias);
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

// The wide windows' loops: the same arithmetic in 32 lanes. The packs and unpacks work within
// each 128-bit quarter as they do within each half above, so a window's word order puts columns
// 0-15 in the first store and 16-31 in the second.
#define WIDE_TARGET gnu::target("avx512f,avx512bw,avx512vbmi")

// A wide window's 128 bytes of a row, in two loads.
struct WideRowBytes {
    __m512i low, high;
};

[[WIDE_TARGET, gnu::always_inline]] inline WideRowBytes LoadWide(const std::uint8_t* at)
{
    return {_mm512_loadu_si512(at), _mm512_loadu_si512(at + 64)};
}

// The thirty-two columns' samples as words: the index's even bytes pick from the window's bytes,
// its odd ones are zeroed.
[[WIDE_TARGET, gnu::always_inline]] inline __m512i WideGather(const WideRowBytes& bytes, __m512i index)
{
    constexpr __mmask64 evenBytes = 0x5555555555555555ull;
    return _mm512_maskz_permutex2var_epi8(evenBytes, bytes.low, index, bytes.high);
}

// The nearer and the farther samples out of the same window's bytes.
[[WIDE_TARGET, gnu::always_inline]] inline __m512i WideSums(const std::uint8_t* at, __m512i nearerIndex,
                                                            __m512i fartherIndex)
{
    const WideRowBytes bytes = LoadWide(at);
    const __m512i nearer = WideGather(bytes, nearerIndex);
    return _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(nearer, nearer), nearer),
                            WideGather(bytes, fartherIndex));
}

[[WIDE_TARGET]] void SumAcrossWide(const std::uint8_t* cbRow, const std::uint8_t* crRow,
                                   const YCbCrPicking::WideWindow* windows, std::uint16_t* cbSums,
                                   std::uint16_t* crSums, std::size_t groups)
{
    for (std::size_t g = 0; g < groups; ++g) {
        const YCbCrPicking::WideWindow& w = windows[g];
        const __m512i nearerIndex = _mm512_load_si512(w.nearerIndex);
        const __m512i fartherIndex = _mm512_load_si512(w.fartherIndex);
        _mm512_storeu_si512(cbSums + 32 * g, WideSums(cbRow + w.chromaStart, nearerIndex, fartherIndex));
        _mm512_storeu_si512(crSums + 32 * g, WideSums(crRow + w.chromaStart, nearerIndex, fartherIndex));
    }
}

[[WIDE_TARGET, gnu::always_inline]] inline __m512i WideDown(const std::uint16_t* nearer, const std::uint16_t* farther,
                                                            __m512i bias)
{
    const __m512i near = _mm512_loadu_si512(nearer);
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(near, near), near),
                                         _mm512_add_epi16(_mm512_loadu_si512(farther), bias));
    return _mm512_srai_epi16(sum, 4);
}

[[WIDE_TARGET]] void PickHalvedWide(const std::uint8_t* luma, const std::uint16_t* cbNearer,
                                    const std::uint16_t* cbFarther, const std::uint16_t* crNearer,
                                    const std::uint16_t* crFarther, const YCbCrPicking::WideWindow* windows,
                                    QRgb* out, std::size_t groups)
{
    const __m512i redHalf = _mm512_set1_epi16(static_cast<std::int16_t>(RedRest / 2));
    const __m512i blueHalf = _mm512_set1_epi16(static_cast<std::int16_t>(BlueRest / 2));
    const __m512i opaque = _mm512_set1_epi16(255);
    // Green as GreenOffset makes it.
    const __m512i greenConstants = _mm512_set1_epi32(
        static_cast<int>((static_cast<std::uint32_t>(65536 - CrToG) << 16) | static_cast<std::uint16_t>(-CbToG)));
    const __m512i half = _mm512_set1_epi32(OneHalf);
    for (std::size_t g = 0; g < groups; ++g) {
        const YCbCrPicking::WideWindow& w = windows[g];
        const __m512i y = WideGather(LoadWide(luma + w.lumaStart), _mm512_load_si512(w.lumaIndex));
        const __m512i bias = _mm512_load_si512(w.bias);
        const __m512i blueDifference = WideDown(cbNearer + 32 * g, cbFarther + 32 * g, bias);
        const __m512i redDifference = WideDown(crNearer + 32 * g, crFarther + 32 * g, bias);
        const __m512i red = _mm512_add_epi16(_mm512_add_epi16(y, redDifference),
                                             _mm512_mulhrs_epi16(redDifference, redHalf));
        const __m512i blue = _mm512_add_epi16(_mm512_add_epi16(y, _mm512_add_epi16(blueDifference, blueDifference)),
                                              _mm512_mulhrs_epi16(blueDifference, blueHalf));
        const __m512i low = _mm512_madd_epi16(_mm512_unpacklo_epi16(blueDifference, redDifference), greenConstants);
        const __m512i high = _mm512_madd_epi16(_mm512_unpackhi_epi16(blueDifference, redDifference), greenConstants);
        // The zero-masking form of the shift, with every lane kept: GCC 12 warns of an undefined
        // value inside the plain form's own definition.
        constexpr __mmask16 all = 0xFFFF;
        const __m512i shifted =
            _mm512_packs_epi32(_mm512_maskz_srai_epi32(all, _mm512_add_epi32(low, half), ScaleBits),
                               _mm512_maskz_srai_epi32(all, _mm512_add_epi32(high, half), ScaleBits));
        const __m512i green = _mm512_add_epi16(y, _mm512_sub_epi16(shifted, redDifference));
        const __m512i blueRed = _mm512_packus_epi16(blue, red);
        const __m512i greenAlpha = _mm512_packus_epi16(green, opaque);
        const __m512i blueGreen = _mm512_unpacklo_epi8(blueRed, greenAlpha);
        const __m512i redAlpha = _mm512_unpackhi_epi8(blueRed, greenAlpha);
        _mm512_storeu_si512(out + 32 * g, _mm512_unpacklo_epi16(blueGreen, redAlpha));      // columns 0-15
        _mm512_storeu_si512(out + 32 * g + 16, _mm512_unpackhi_epi16(blueGreen, redAlpha)); // columns 16-31
    }
}

#undef WIDE_TARGET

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
    // Across alone the rule divides by 4; the rule down then weighs one row 3 + 1 times, so the
    // bias is scaled up by 4 to divide by 16 as the rule both ways does.
    const int biasLeft = chroma_.Down == 2 ? 8 : 1 * 4;
    const int biasRight = chroma_.Down == 2 ? 7 : 2 * 4;
    const int lastChromaColumn = decoder.PlaneWidth(1) - 1;
    nearerColumn_.resize(width);
    fartherColumn_.resize(width);
    bias_.resize(width);
    for (std::size_t x = 0; x < width; ++x) {
        const bool right = (lumaColumn_[x] & 1) != 0;
        nearerColumn_[x] = lumaColumn_[x] >> 1;
        fartherColumn_[x] = std::clamp(nearerColumn_[x] + (right ? 1 : -1), 0, lastChromaColumn);
        bias_[x] = right ? biasRight : biasLeft;
    }
    for (RowSums& slot : sumsAcross_) {
        slot.cb.resize(width);
        slot.cr.resize(width);
    }
    MakeWindows();
}

bool YCbCrPicking::MakeWideWindows()
{
    const std::size_t groups = lumaColumn_.size() / 32;
    wideWindows_.assign(groups, WideWindow{});
    for (std::size_t g = 0; g < groups; ++g) {
        WideWindow& window = wideWindows_[g];
        const std::size_t first = 32 * g;
        window.lumaStart = lumaColumn_[first];
        window.chromaStart = *std::min_element(fartherColumn_.begin() + static_cast<std::ptrdiff_t>(first),
                                               fartherColumn_.begin() + static_cast<std::ptrdiff_t>(first + 32));
        window.chromaStart = std::min(window.chromaStart, nearerColumn_[first]);
        for (std::size_t word = 0; word < 32; ++word) {
            // Words 0-3 of each 128-bit quarter q are columns 4q to 4q + 3, words 4-7 columns
            // 16 + 4q to 16 + 4q + 3.
            const std::size_t quarter = word / 8, inQuarter = word % 8;
            const std::size_t column = first + 4 * quarter + (inQuarter < 4 ? inQuarter : 16 + inQuarter - 4);
            const int luma = lumaColumn_[column] - window.lumaStart;
            const int nearer = nearerColumn_[column] - window.chromaStart;
            const int farther = fartherColumn_[column] - window.chromaStart;
            if (luma >= WideWindowBytes || std::max(nearer, farther) >= WideWindowBytes) {
                wideWindows_.clear();
                return false;
            }
            window.lumaIndex[2 * word] = static_cast<std::uint8_t>(luma);
            window.nearerIndex[2 * word] = static_cast<std::uint8_t>(nearer);
            window.fartherIndex[2 * word] = static_cast<std::uint8_t>(farther);
            window.bias[word] = static_cast<std::int16_t>(bias_[column] - 128 * 16);
        }
    }
    return !wideWindows_.empty();
}

void YCbCrPicking::MakeWindows()
{
    if (Vectors().wide && MakeWideWindows())
        return;
    if (!Vectors().avx2)
        return; // the windows serve the AVX2 loops alone
    constexpr std::uint8_t Unused = 0x80; // a shuffle index with its top bit set gives zero
    const std::size_t groups = lumaColumn_.size() / 16;
    windows_.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        Window& window = windows_[g];
        std::memset(window.lumaShuffle, Unused, sizeof window.lumaShuffle);
        std::memset(window.chromaShuffle, Unused, sizeof window.chromaShuffle);
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            const std::size_t first = 16 * g + 4 * quarter;
            const int lumaStart = lumaColumn_[first];
            int chromaStart = nearerColumn_[first];
            for (std::size_t i = 0; i < 4; ++i)
                chromaStart = std::min(chromaStart, fartherColumn_[first + i]);
            window.lumaStart[quarter] = lumaStart;
            window.chromaStart[quarter] = chromaStart;
            // Quarters 0 and 1 go to the halves of the first vector, 2 and 3 to the second's; in
            // its half a quarter's samples land in words 0-3 from the first, 4-7 from the second.
            const std::size_t vector = quarter >> 1;
            const std::size_t half = quarter & 1;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t column = first + i;
                const int lumaOffset = lumaColumn_[column] - lumaStart;
                const int nearer = nearerColumn_[column] - chromaStart;
                const int farther = fartherColumn_[column] - chromaStart;
                if (lumaOffset >= WindowBytes || std::max(nearer, farther) >= WindowBytes) {
                    windows_.clear(); // too far apart: the columns are picked one by one
                    return;
                }
                window.lumaShuffle[vector][16 * half + 2 * (4 * vector + i)] = static_cast<std::uint8_t>(lumaOffset);
                std::uint8_t* chroma = window.chromaShuffle[vector] + 16 * half;
                chroma[2 * i] = static_cast<std::uint8_t>(nearer);
                chroma[8 + 2 * i] = static_cast<std::uint8_t>(farther);
                window.bias[8 * half + 4 * vector + i] = static_cast<std::int16_t>(bias_[column] - 128 * 16);
            }
        }
    }
}

void YCbCrPicking::ReadBandsFor(int lumaRow, int lowestChromaRow)
{
    // The row above the luma row's chroma lies at most one band higher, the one below at most
    // one band lower: all within the bands the decoder keeps. The bands above them no shown row
    // reads, as rows come in ascending order: passed over, as a tall frame's are between rows.
    const int highestChromaRow = std::max(lumaRow / chroma_.Down - (chroma_.Down - 1), 0);
    const int firstBand = std::min(lumaRow / decoder_.BandHeight(0), highestChromaRow / decoder_.BandHeight(1));
    decoder_.SkipBands(firstBand - decoder_.BandsRead());
    const int lastBand = std::max(lumaRow / decoder_.BandHeight(0), lowestChromaRow / decoder_.BandHeight(1));
    while (decoder_.BandsRead() <= lastBand)
        decoder_.ReadBand();
}

const YCbCrPicking::RowSums& YCbCrPicking::SumsAcross(int chromaRow)
{
    RowSums& slot = sumsAcross_[chromaRow & 1];
    if (slot.chromaRow != chromaRow) {
        const std::uint8_t* cbRow = decoder_.PlaneRow(1, chromaRow).data();
        const std::uint8_t* crRow = decoder_.PlaneRow(2, chromaRow).data();
        std::size_t windowed = 0;
        if (!wideWindows_.empty()) {
            SumAcrossWide(cbRow, crRow, wideWindows_.data(), slot.cb.data(), slot.cr.data(), wideWindows_.size());
            windowed = 32 * wideWindows_.size();
        } else if (!windows_.empty()) {
            SumAcrossWindowedAvx2(cbRow, crRow, windows_.data(), slot.cb.data(), slot.cr.data(), windows_.size());
            windowed = 16 * windows_.size();
        }
        const int* nearer = nearerColumn_.data() + windowed;
        const int* farther = fartherColumn_.data() + windowed;
        const std::size_t rest = slot.cb.size() - windowed;
        SumAcross(cbRow, nearer, farther, slot.cb.data() + windowed, rest);
        SumAcross(crRow, nearer, farther, slot.cr.data() + windowed, rest);
        slot.chromaRow = chromaRow;
    }
    return slot;
}

void YCbCrPicking::PickRow(int sourceRow, QRgb* out)
{
    ReadBandsFor(sourceRow, std::min(sourceRow / chroma_.Down + chroma_.Down - 1, decoder_.PlaneHeight(1) - 1));

    const std::uint8_t* luma = decoder_.PlaneRow(0, sourceRow).data();
    const std::size_t width = lumaColumn_.size();
    const int* column = lumaColumn_.data();
    if (chroma_.Across == 1) {
        int* y = y_.data();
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
    // The farther row down: above for an even luma row, below for an odd one; where chroma is
    // not halved down, the row itself, weighed 3 + 1 times.
    const int chromaRow = sourceRow / chroma_.Down;
    const int farRow = chroma_.Down == 1 ? chromaRow
                                         : std::clamp(chromaRow + ((sourceRow & 1) != 0 ? 1 : -1), 0,
                                                      decoder_.PlaneHeight(1) - 1);
    const RowSums& nearerRow = SumsAcross(chromaRow);
    const RowSums& fartherRow = SumsAcross(farRow);
    const std::uint16_t* cbNearer = nearerRow.cb.data();
    const std::uint16_t* cbFarther = fartherRow.cb.data();
    const std::uint16_t* crNearer = nearerRow.cr.data();
    const std::uint16_t* crFarther = fartherRow.cr.data();
    std::size_t windowed = 0;
    if (!wideWindows_.empty()) {
        PickHalvedWide(luma, cbNearer, cbFarther, crNearer, crFarther, wideWindows_.data(), out, wideWindows_.size());
        windowed = 32 * wideWindows_.size();
    } else if (!windows_.empty()) {
        PickHalvedWindowedAvx2(luma, cbNearer, cbFarther, crNearer, crFarther, windows_.data(), out, windows_.size());
        windowed = 16 * windows_.size();
    }
    PickHalved(luma, cbNearer + windowed, cbFarther + windowed, crNearer + windowed, crFarther + windowed,
               column + windowed, bias_.data() + windowed, out + windowed, width - windowed);
}
