// The picture area's decode, which for YCbCr pictures upsamples and converts only the pixels the
// stretch shows, against libjpeg's own full decode of every pixel followed by the stretch: every
// 800x600 picture must be the same to the byte, whichever way the decode took.
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
#include "SeedCorpus.h"
#include "StretchedDecode.h"
#include "StretchedReference.h"
#include "YCbCrPicking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ShownWidth = StretchedReference::Width;
constexpr int ShownHeight = StretchedReference::Height;

struct PickCase {
    std::string name;
    std::function<std::vector<std::uint8_t>()> file;
    std::optional<bool> picked; // whether the picked-first way must take it; unset for the seeds
};

void PrintTo(const PickCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint8_t> Noisy(int width, int height, int across, int down, bool progressive = false)
{
    return EncodeJpegSampled(MakeNoisyPicture(width, height, 3), 75, across, down, progressive);
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> jpeg)
{
    jpeg.resize(jpeg.size() * 2 / 3);
    return jpeg;
}

std::vector<PickCase> Cases()
{
    struct Sampling {
        const char* name;
        int across, down;
    };
    const Sampling samplings[] = {{"444", 1, 1}, {"422", 2, 1}, {"420", 2, 2}};
    std::vector<PickCase> cases;
    for (const Sampling s : samplings) {
        const std::string tag = s.name;
        const auto add = [&](const std::string& name, std::function<std::vector<std::uint8_t>()> file, bool picked) {
            cases.push_back({tag + "_" + name, std::move(file), picked});
        };
        const int a = s.across, d = s.down;
        add("desktop1920x1080", [=] { return EncodeJpegSampled(MakeDesktopPicture(1920, 1080), 20, a, d); }, true);
        // Columns as far apart as the wide vector loops' windows still hold: thirty-two shown
        // columns' luma samples fill all 128 bytes of one. Just past them, the narrower windows.
        add("desktop3300x1400", [=] { return EncodeJpegSampled(MakeDesktopPicture(3300, 1400), 20, a, d); }, true);
        add("desktop3440x1440", [=] { return EncodeJpegSampled(MakeDesktopPicture(3440, 1440), 20, a, d); }, true);
        // Columns as far apart as the narrower windows still hold: four shown columns' luma
        // samples fill all 16 bytes of one.
        add("desktop3840x2160", [=] { return EncodeJpegSampled(MakeDesktopPicture(3840, 2160), 20, a, d); }, true);
        // Columns so far apart that the shown pixels' samples are taken one by one: just past
        // what a window holds (and well past it at the bound, below).
        add("desktop4096x2160", [=] { return EncodeJpegSampled(MakeDesktopPicture(4096, 2160), 20, a, d); }, true);
        add("noisy1283x997", [=] { return Noisy(1283, 997, a, d); }, true);
        add("progressive1283x997", [=] { return Noisy(1283, 997, a, d, true); }, true);
        add("progressive1920x1080", [=] { return Noisy(1920, 1080, a, d, true); }, true);
        add("truncated1920x1080", [=] { return Truncated(Noisy(1920, 1080, a, d)); }, true);
        add("truncatedProgressive1283x997", [=] { return Truncated(Noisy(1283, 997, a, d, true)); }, true);
        add("enlarged400x300", [=] { return Noisy(400, 300, a, d); }, true);
        add("squeezed1000x200", [=] { return Noisy(1000, 200, a, d); }, true);
        add("odd801x601", [=] { return Noisy(801, 601, a, d); }, true);
        add("odd799x599", [=] { return Noisy(799, 599, a, d); }, true);
        add("odd17x9", [=] { return Noisy(17, 9, a, d); }, true);
        add("odd7x5", [=] { return Noisy(7, 5, a, d); }, true);
        add("odd5x3", [=] { return Noisy(5, 3, a, d); }, true);
        add("narrow6x2", [=] { return Noisy(6, 2, a, d); }, true);
        // Halved chroma two samples wide or less is doubled by libjpeg without its filter.
        add("narrow4x4", [=] { return Noisy(4, 4, a, d); }, a == 1);
        add("narrow3x3", [=] { return Noisy(3, 3, a, d); }, a == 1);
        add("single1x1", [=] { return Noisy(1, 1, a, d); }, a == 1);
        add("tall9x1500", [=] { return Noisy(9, 1500, a, d); }, true);
        // Shown rows some bands apart: the bands between them are passed over.
        add("tall256x16384", [=] { return Noisy(256, 16384, a, d); }, true);
        add("atTheBound16384x2730", [=] { return WithDeclaredSize(EncodeJpegSampled(MakeNoisyPicture(16, 16, 3), 20, a, d), 16384, 2730); }, true);
    }
    cases.push_back({"gray1283x997", [] { return EncodeJpeg(MakeNoisyPicture(1283, 997, 1), 75); }, false});
    cases.push_back({"grayProgressive601x613", [] { return EncodeJpeg(MakeNoisyPicture(601, 613, 1), 75, true); }, false});
    // The fuzzers' seeds that decode without an error.
    for (const JpegSeed& seed : JpegSeeds())
        if (seed.HeaderParses && seed.DecodeError == 0) {
            std::string name = "seed_" + seed.Name;
            for (char& c : name)
                c = c == '-' ? '_' : c;
            cases.push_back({name, [bytes = seed.Bytes] { return bytes; }, std::nullopt});
        }
    return cases;
}

class PickedFirstDecode : public testing::TestWithParam<PickCase> {};

TEST_P(PickedFirstDecode, ShowsTheBytesOfLibjpegsFullDecodeStretched)
{
    const PickCase& c = GetParam();
    std::vector<std::uint8_t> file = c.file();
    // What the area shows by the plain way: every pixel decoded by libjpeg, then picked.
    const StretchedReference expected(file);
    TJPEGImage image;
    image.LoadFromStream(file);
    if (c.picked) {
        EXPECT_EQ(YCbCrPicking::Covers(image.Header()), *c.picked);
    }
    QImage shown(ShownWidth, ShownHeight, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    DecodeStretched(image, shown);

    int mismatches = 0;
    for (int y = 0; y < ShownHeight; ++y)
        for (int x = 0; x < ShownWidth; ++x)
            if (shown.pixel(x, y) != expected.Pixel(x, y) && ++mismatches <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << shown.pixel(x, y)
                              << " where the full decode gives " << expected.Pixel(x, y);
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PickedFirstDecode, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A frame 16384 rows tall shown in 600 has a shown row every 27 or 28 rows, in bands of 16 luma
// rows (4:2:0): about one band in three is read by no shown row, and is passed over, not decoded.
// Each row's picking leaves kept (PlaneRow) no band that no shown row reads.
TEST(PickedFirstDecodeOfATallFrame, PassesOverTheBandsNoShownRowReads)
{
    constexpr int Height = 16384;
    std::vector<std::uint8_t> file = Noisy(256, Height, 2, 2);
    TJPEGImage image;
    image.LoadFromStream(file);
    JpegDecoder decoder(image, JpegDecoder::Output::Planes);
    YCbCrPicking picking(decoder, image.Header().Chroma, ShownWidth);
    ASSERT_EQ(decoder.BandHeight(0), 16);
    ASSERT_EQ(decoder.BandHeight(1), 8);

    // What a shown row reads: its luma row's band, and those of its chroma row and of the chroma
    // rows on either side of it (the one its upsampling weighs, above or below).
    std::set<int> read;
    for (int y = 0; y < ShownHeight; ++y) {
        const int row = NearestSource(y, Height, ShownHeight);
        read.insert(row / 16);
        for (int chromaRow = row / 2 - 1; chromaRow <= row / 2 + 1; ++chromaRow)
            read.insert(std::clamp(chromaRow, 0, Height / 2 - 1) / 8);
    }
    ASSERT_LT(read.size(), std::size_t{Height / 16});

    std::vector<QRgb> out(ShownWidth);
    std::set<int> keptUnread;
    for (int y = 0, picked = -1; y < ShownHeight; ++y) {
        const int row = NearestSource(y, Height, ShownHeight);
        if (row == picked)
            continue;
        picking.PickRow(row, out.data());
        picked = row;
        for (int band = std::max(decoder.BandsRead() - JpegDecoder::KeptBands, 0); band < decoder.BandsRead(); ++band)
            if (!read.contains(band)) {
                try {
                    decoder.PlaneRow(0, 16 * band);
                    keptUnread.insert(band);
                } catch (const std::out_of_range&) {
                }
            }
    }
    EXPECT_TRUE(keptUnread.empty()) << keptUnread.size() << " bands decoded that no shown row reads, of "
                                    << Height / 16 - read.size() << "; the first is band " << *keptUnread.begin();
    decoder.Finish();
}

} // namespace
