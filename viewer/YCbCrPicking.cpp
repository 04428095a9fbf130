// Highway compiles the kernels below once for each vector instruction set of the architecture
// (this file includes itself through foreach_target.h); the shared parts and the class stand
// outside, compiled once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "YCbCrPicking.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#ifndef VIEWER_YCBCR_PICKING_SHARED
#define VIEWER_YCBCR_PICKING_SHARED

#include "YCbCrPicking.h"

#include "NearestSource.h"

#include <algorithm>
#include <stdexcept>

namespace picking {

// libjpeg's fixed point: a constant scaled by 2^16 and rounded, and the half added before a shift.
constexpr int ScaleBits = 16;
constexpr int Fix(double value) { return static_cast<int>(value * (1 << ScaleBits) + 0.5); }
constexpr int OneHalf = 1 << (ScaleBits - 1);
constexpr int CrToR = Fix(1.40200);
constexpr int CbToB = Fix(1.77200);
constexpr int CrToG = Fix(0.71414);
constexpr int CbToG = Fix(0.34414);

// The bytes a window holds, one load of a 128-bit block; a window at a row's last sample reads
// them past it.
constexpr int WindowBytes = 16;
static_assert(JpegPlaneDecoder::PlaneRowSlack >= WindowBytes, "a window at a row's last sample stays readable");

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

} // namespace picking

#endif // VIEWER_YCBCR_PICKING_SHARED

HWY_BEFORE_NAMESPACE();
namespace picking {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The column by column loops, left to the compiler to vectorise for the instruction set.
void ConvertFull(const int* y, const int* cb, const int* cr, QRgb* out, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x)
        out[x] = ToRgb(y[x], cb[x], cr[x]);
}

// 3 * the nearer sample + the farther one, column by column.
void SumAcross(const std::uint8_t* row, const int* nearer, const int* farther, std::uint16_t* sums,
               std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x)
        sums[x] = static_cast<std::uint16_t>(3 * row[nearer[x]] + row[farther[x]]);
}

// The rule down on the sums across of the nearer and the farther chroma row, then the
// conversion, column by column; the luma row is read at each column's sample.
void PickHalved(const std::uint8_t* luma, const std::uint16_t* cbNearer, const std::uint16_t* cbFarther,
                const std::uint16_t* crNearer, const std::uint16_t* crFarther, const int* column, const int* bias,
                QRgb* __restrict out, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x) {
        const int cb = (3 * cbNearer[x] + cbFarther[x] + bias[x]) >> 4;
        const int cr = (3 * crNearer[x] + crFarther[x] + bias[x]) >> 4;
        out[x] = ToRgb(luma[column[x]], cb, cr);
    }
}

#if HWY_TARGET == HWY_SCALAR

// One lane a vector: no blocks to shuffle windows in.
YCbCrPicking::Kernels KernelsOfTarget() { return {0, nullptr, nullptr, SumAcross, PickHalved, ConvertFull}; }

#else

// The windowed loops: the rules and the conversion in 16-bit lanes, a group of columns a vector.
// Where vectors are scalable, one 128-bit block each, the width every such processor has.
constexpr std::size_t VectorBytes = HWY_HAVE_SCALABLE ? 16 : HWY_MAX_BYTES;
constexpr std::size_t Blocks = VectorBytes / 16;
constexpr std::size_t GroupColumns = VectorBytes / 2;
using Bytes = hn::FixedTag<std::uint8_t, VectorBytes>;
using Words = hn::FixedTag<std::int16_t, GroupColumns>;
using WordVector = hn::Vec<Words>;

// Block b of the vector holds the window of row + start[b].
template <std::size_t Count>
HWY_INLINE hn::Vec<hn::FixedTag<std::uint8_t, Count>> LoadBlocks(const std::uint8_t* row, const std::int32_t* start)
{
    const hn::FixedTag<std::uint8_t, Count> d;
    if constexpr (Count == 16) {
        return hn::LoadU(d, row + start[0]);
    } else {
        constexpr std::size_t half = Count / 2;
        return hn::Combine(d, LoadBlocks<half>(row, start + half / 16), LoadBlocks<half>(row, start));
    }
}

// One of the two vectors of a group's windows, the windows' bytes taken through its shuffle;
// unused shuffle bytes give zero. (A call for each, not a pair: scalable vectors cannot be
// members.)
HWY_INLINE hn::Vec<Bytes> Shuffle(const std::uint8_t* row, const std::int32_t* groupStart, hn::Vec<Bytes> shuffle,
                                  std::size_t vector)
{
    return hn::TableLookupBytesOr0(LoadBlocks<VectorBytes>(row, groupStart + Blocks * vector), shuffle);
}

// The sums across of a chroma row for a group, in the vectors' order.
HWY_INLINE WordVector SumsOfGroup(const std::uint8_t* row, const std::int32_t* start, hn::Vec<Bytes> firstShuffle,
                                  hn::Vec<Bytes> secondShuffle)
{
    const Words d;
    const hn::Repartition<std::uint64_t, Bytes> quads;
    const auto first = hn::BitCast(quads, Shuffle(row, start, firstShuffle, 0));
    const auto second = hn::BitCast(quads, Shuffle(row, start, secondShuffle, 1));
    // Each block of the two holds its window's four nearer samples, then its four farther ones.
    const WordVector nearer = hn::BitCast(d, hn::InterleaveLower(quads, first, second));
    const WordVector farther = hn::BitCast(d, hn::InterleaveUpper(quads, first, second));
    return hn::Add(hn::Add(hn::Add(nearer, nearer), nearer), farther);
}

// Both chroma rows in one pass: the windows serve the two alike.
void SumAcrossWindowed(const std::uint8_t* cbRow, const std::uint8_t* crRow, const YCbCrPicking::Windows& windows,
                       std::uint16_t* cbSums, std::uint16_t* crSums)
{
    const Bytes bytes;
    const Words d;
    for (std::size_t g = 0; g < windows.groups; ++g) {
        const std::int32_t* start = windows.chromaStart.data() + 2 * Blocks * g;
        const std::uint8_t* shuffle = windows.chromaShuffle.data() + 2 * VectorBytes * g;
        const auto firstShuffle = hn::LoadU(bytes, shuffle);
        const auto secondShuffle = hn::LoadU(bytes, shuffle + VectorBytes);
        // Sums below 2^15: the same bits as signed words.
        hn::StoreU(SumsOfGroup(cbRow, start, firstShuffle, secondShuffle), d,
                   reinterpret_cast<std::int16_t*>(cbSums + GroupColumns * g));
        hn::StoreU(SumsOfGroup(crRow, start, firstShuffle, secondShuffle), d,
                   reinterpret_cast<std::int16_t*>(crSums + GroupColumns * g));
    }
}

// The rule down on two rows of sums across, centred: (3 * the nearer + the farther + bias) / 16
// - 128.
HWY_INLINE WordVector Down(const std::uint16_t* nearer, const std::uint16_t* farther, WordVector bias)
{
    const Words d;
    const WordVector near = hn::LoadU(d, reinterpret_cast<const std::int16_t*>(nearer));
    const WordVector far = hn::LoadU(d, reinterpret_cast<const std::int16_t*>(farther));
    return hn::ShiftRight<4>(hn::Add(hn::Add(hn::Add(near, near), near), hn::Add(far, bias)));
}

// Green's two products summed before the shift, in 32-bit lanes: the (blue, red) pairs of the
// even columns, then of the odd ones, multiplied and summed pairwise, and the two put back in
// their columns. -CrToG is 18734 - 65536: 18734 here, and the red difference taken off after
// the shift.
HWY_INLINE WordVector GreenOffset(WordVector blueDifference, WordVector redDifference)
{
    const Words d;
    const hn::RepartitionToWide<Words> wide;
    const hn::RebindToUnsigned<decltype(wide)> wideUnsigned;
    const WordVector constants = hn::BitCast(
        d, hn::Set(wide, static_cast<std::int32_t>((static_cast<std::uint32_t>(65536 - CrToG) << 16) |
                                                   static_cast<std::uint16_t>(-CbToG))));
    const auto half = hn::Set(wide, OneHalf);
    const auto shifted = [&](WordVector pairs) {
        auto odd = hn::Zero(wide);
        const auto even = hn::ReorderWidenMulAccumulate(wide, pairs, constants, hn::Zero(wide), odd);
        return hn::ShiftRight<ScaleBits>(hn::Add(hn::RearrangeToOddPlusEven(even, odd), half));
    };
    const auto blue = hn::BitCast(wide, blueDifference);
    const auto red = hn::BitCast(wide, redDifference);
    // Word 2i the column's blue difference, word 2i + 1 its red one.
    const WordVector evenPairs = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<16>(red)), blueDifference);
    const WordVector oddPairs =
        hn::OddEven(redDifference, hn::BitCast(d, hn::ShiftRight<16>(hn::BitCast(wideUnsigned, blue))));
    const WordVector offset =
        hn::OddEven(hn::BitCast(d, hn::ShiftLeft<16>(shifted(oddPairs))), hn::BitCast(d, shifted(evenPairs)));
    return hn::Sub(offset, redDifference);
}

void PickHalvedWindowed(const std::uint8_t* luma, const std::uint16_t* cbNearer, const std::uint16_t* cbFarther,
                        const std::uint16_t* crNearer, const std::uint16_t* crFarther,
                        const YCbCrPicking::Windows& windows, QRgb* out)
{
    const Bytes bytes;
    const Words d;
    const hn::RepartitionToWide<Words> pixels;
    const WordVector redHalf = hn::Set(d, static_cast<std::int16_t>(RedRest / 2));
    const WordVector blueHalf = hn::Set(d, static_cast<std::int16_t>(BlueRest / 2));
    const WordVector zero = hn::Zero(d);
    const WordVector most = hn::Set(d, 255);
    const WordVector opaque = hn::Set(d, static_cast<std::int16_t>(0xFF00));
    const auto clamp = [&](WordVector v) { return hn::Min(hn::Max(v, zero), most); };
    for (std::size_t g = 0; g < windows.groups; ++g) {
        const std::size_t first = GroupColumns * g;
        const std::int32_t* lumaStart = windows.lumaStart.data() + 2 * Blocks * g;
        const std::uint8_t* lumaShuffle = windows.lumaShuffle.data() + 2 * VectorBytes * g;
        const auto firstShuffle = hn::LoadU(bytes, lumaShuffle);
        const auto secondShuffle = hn::LoadU(bytes, lumaShuffle + VectorBytes);
        const WordVector y = hn::BitCast(
            d, hn::Or(Shuffle(luma, lumaStart, firstShuffle, 0), Shuffle(luma, lumaStart, secondShuffle, 1)));
        const WordVector bias = hn::LoadU(d, windows.bias.data() + first);
        const WordVector blueDifference = Down(cbNearer + first, cbFarther + first, bias);
        const WordVector redDifference = Down(crNearer + first, crFarther + first, bias);
        const WordVector red = hn::Add(hn::Add(y, redDifference), hn::MulFixedPoint15(redDifference, redHalf));
        const WordVector blue = hn::Add(hn::Add(y, hn::Add(blueDifference, blueDifference)),
                                        hn::MulFixedPoint15(blueDifference, blueHalf));
        const WordVector green = hn::Add(y, GreenOffset(blueDifference, redDifference));
        // Pixels of a block's words 0-3, then of its words 4-7: the group's columns in order.
        const WordVector blueGreen = hn::Or(clamp(blue), hn::ShiftLeft<8>(clamp(green)));
        const WordVector redAlpha = hn::Or(clamp(red), opaque);
        auto* at = reinterpret_cast<std::int32_t*>(out + first);
        hn::StoreU(hn::ZipLower(pixels, blueGreen, redAlpha), pixels, at);
        hn::StoreU(hn::ZipUpper(pixels, blueGreen, redAlpha), pixels, at + GroupColumns / 2);
    }
}

YCbCrPicking::Kernels KernelsOfTarget()
{
    return {Blocks, SumAcrossWindowed, PickHalvedWindowed, SumAcross, PickHalved, ConvertFull};
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace picking
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace picking {

HWY_EXPORT(KernelsOfTarget);

bool Supported(JpegChromaSampling chroma)
{
    return chroma == JpegChromaSampling{1, 1} || chroma == JpegChromaSampling{2, 1} ||
           chroma == JpegChromaSampling{2, 2};
}

} // namespace picking

using namespace picking;

std::vector<std::string> YCbCrPicking::KernelNames()
{
    std::vector<std::string> names;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets())
        names.emplace_back(hwy::TargetName(target));
    return names;
}

void YCbCrPicking::UseKernel(const std::string& name)
{
    hwy::SetSupportedTargetsForTest(0); // back to the processor's own, among which to look
    if (name.empty())
        return;
    std::int64_t chosen = 0;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets())
        if (name == hwy::TargetName(target))
            chosen = target;
    if (chosen == 0)
        throw std::invalid_argument("no kernel " + name + " on this processor");
    hwy::SetSupportedTargetsForTest(chosen);
}

bool YCbCrPicking::Covers(const JpegHeader& header)
{
    if (!Supported(header.Chroma))
        return false;
    const int chromaWidth = (header.Width + header.Chroma.Across - 1) / header.Chroma.Across;
    return header.Chroma.Across == 1 || chromaWidth > 2;
}

YCbCrPicking::YCbCrPicking(JpegPlaneDecoder& decoder, JpegChromaSampling chroma, int targetWidth)
    : decoder_(decoder), chroma_(chroma), kernels_(HWY_DYNAMIC_DISPATCH(KernelsOfTarget)())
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

void YCbCrPicking::MakeWindows()
{
    const std::size_t blocks = kernels_.blocks;
    if (blocks == 0)
        return;
    constexpr std::uint8_t Unused = 0x80; // a shuffle index with its top bit set gives zero
    const std::size_t windowsPerGroup = 2 * blocks;
    const std::size_t vectorBytes = 16 * blocks;
    const std::size_t groupColumns = 8 * blocks;
    const std::size_t groups = lumaColumn_.size() / groupColumns;
    windows_.lumaStart.resize(groups * windowsPerGroup);
    windows_.chromaStart.resize(groups * windowsPerGroup);
    windows_.lumaShuffle.assign(groups * 2 * vectorBytes, Unused);
    windows_.chromaShuffle.assign(groups * 2 * vectorBytes, Unused);
    windows_.bias.resize(groups * groupColumns);
    for (std::size_t w = 0; w < groups * windowsPerGroup; ++w) {
        const std::size_t first = 4 * w; // the window's first column
        const int lumaStart = lumaColumn_[first];
        int chromaStart = nearerColumn_[first];
        for (std::size_t i = 0; i < 4; ++i)
            chromaStart = std::min(chromaStart, fartherColumn_[first + i]);
        windows_.lumaStart[w] = lumaStart;
        windows_.chromaStart[w] = chromaStart;
        // Window w of its group goes to block w % blocks of the first vector or the second; its
        // samples to words 0-3 of the block from the first, 4-7 from the second.
        const std::size_t group = w / windowsPerGroup;
        const std::size_t vector = w % windowsPerGroup / blocks;
        const std::size_t block = w % blocks;
        std::uint8_t* luma = windows_.lumaShuffle.data() + (2 * group + vector) * vectorBytes + 16 * block;
        std::uint8_t* chroma = windows_.chromaShuffle.data() + (2 * group + vector) * vectorBytes + 16 * block;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t column = first + i;
            const int lumaOffset = lumaColumn_[column] - lumaStart;
            const int nearer = nearerColumn_[column] - chromaStart;
            const int farther = fartherColumn_[column] - chromaStart;
            if (lumaOffset >= WindowBytes || std::max(nearer, farther) >= WindowBytes) {
                windows_ = {}; // too far apart: the columns are picked one by one
                return;
            }
            luma[2 * (4 * vector + i)] = static_cast<std::uint8_t>(lumaOffset);
            chroma[2 * i] = static_cast<std::uint8_t>(nearer);
            chroma[8 + 2 * i] = static_cast<std::uint8_t>(farther);
            windows_.bias[groupColumns * group + 8 * block + 4 * vector + i] =
                static_cast<std::int16_t>(bias_[column] - 128 * 16);
        }
    }
    windows_.blocks = blocks;
    windows_.groups = groups;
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
        if (windows_.groups != 0)
            kernels_.sumAcrossWindowed(cbRow, crRow, windows_, slot.cb.data(), slot.cr.data());
        const std::size_t windowed = 8 * windows_.blocks * windows_.groups;
        const int* nearer = nearerColumn_.data() + windowed;
        const int* farther = fartherColumn_.data() + windowed;
        const std::size_t rest = slot.cb.size() - windowed;
        kernels_.sumAcross(cbRow, nearer, farther, slot.cb.data() + windowed, rest);
        kernels_.sumAcross(crRow, nearer, farther, slot.cr.data() + windowed, rest);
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
        kernels_.convertFull(y, cb, cr, out, width);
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
    if (windows_.groups != 0)
        kernels_.pickHalvedWindowed(luma, cbNearer, cbFarther, crNearer, crFarther, windows_, out);
    const std::size_t windowed = 8 * windows_.blocks * windows_.groups;
    kernels_.pickHalved(luma, cbNearer + windowed, cbFarther + windowed, crNearer + windowed, crFarther + windowed,
               column + windowed, bias_.data() + windowed, out + windowed, width - windowed);
}

#endif // HWY_ONCE
