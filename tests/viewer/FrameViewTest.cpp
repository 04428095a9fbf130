// The picture area in its panel: white when set up or cleared, frames stretched by nearest
// neighbour, decoding deferred to the first paint (straight into the window's backing store) and
// done once more at most (for repaints), failures reported once.
#include "FrameView.h"

#include "Errors.h"
#include "FormPanel.h"
#include "jpeg/JpegDecoder.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
#include "StretchedReference.h"

#include <QCoreApplication>
#include <QFrame>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

class FrameView : public testing::Test {
protected:
    FrameView()
    {
        SetUpFormPanel(panel);
        image = new TImage(&panel);
        image->SetErrorReporter([this](const std::exception& error) { reports.emplace_back(error.what()); });
        image->SetUpView();
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel)); // before that a repaint paints nothing
    }

    void Show(const std::vector<std::uint8_t>& bytes) { image->ShowFrame(bytes); }

    // What the window shows over the picture area once painted: its backing store, as the screen
    // gets it. The first paint of a frame decodes into the store, the first repaint once more into
    // the picture the area keeps for repaints.
    QImage Area()
    {
        image->repaint();
        return panel.screen()
            ->grabWindow(panel.winId(), PictureAreaInPanel.x(), PictureAreaInPanel.y(), ViewWidth, ViewHeight)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The panel rendered apart into a picture of its own, as a grab renders it: never the store.
    QImage Grabbed()
    {
        return panel.grab(QRect(PictureAreaInPanel, QSize(ViewWidth, ViewHeight))).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The panel's own surface, left of the area.
    QRgb PanelSurface() { return panel.grab(QRect(2, 300, 1, 1)).toImage().pixel(0, 0); }

    // Runs queued reports and a few repaints, as uncovering the window would.
    void RepaintSeveralTimes()
    {
        for (int i = 0; i < 3; ++i) {
            image->repaint();
            Area();
            QCoreApplication::processEvents();
        }
    }

    QFrame panel;
    TImage* image = nullptr; // owned by the panel
    std::vector<std::string> reports;
};

// Pixels of area that differ from expected, and where the first one is.
std::string Mismatches(const QImage& area, const std::function<QRgb(int x, int y)>& expected)
{
    int count = 0;
    std::string first;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if ((area.pixel(x, y) | 0xFF000000u) != (expected(x, y) | 0xFF000000u) && count++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ," + first;
}

QRgb White(int, int) { return qRgb(255, 255, 255); }

// The reference decode stretched by dropping or repeating whole rows and columns.
std::function<QRgb(int, int)> NearestNeighbourOf(const std::vector<std::uint8_t>& jpeg)
{
    auto reference = std::make_shared<StretchedReference>(jpeg);
    return [reference](int x, int y) { return reference->Pixel(x, y); };
}

std::vector<std::uint8_t> Frame(int width, int height, int components = 3, bool progressive = false)
{
    return EncodeJpeg(MakeNoisyPicture(width, height, components), 75, progressive);
}

TEST_F(FrameView, SetUpViewMakesAWhiteAreaCentredInThePanel)
{
    EXPECT_EQ(image->geometry(), QRect(4, 4, 800, 600));
    EXPECT_EQ(Mismatches(Area(), White), "");
    EXPECT_NE(PanelSurface(), qRgb(255, 255, 255)) << "the area is told apart from the panel";
}

struct SizeCase {
    const char* name;
    int width;
    int height;
    int components;
    bool progressive;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class FrameSizes : public FrameView, public testing::WithParamInterface<SizeCase> {};

TEST_P(FrameSizes, FrameFillsTheAreaByNearestNeighbour)
{
    const SizeCase& c = GetParam();
    const std::vector<std::uint8_t> jpeg = Frame(c.width, c.height, c.components, c.progressive);
    Show(jpeg);
    const auto expected = NearestNeighbourOf(jpeg);
    EXPECT_EQ(Mismatches(Area(), expected), "") << "decoded into the store";
    EXPECT_EQ(Mismatches(Grabbed(), expected), "") << "decoded into the kept picture";
    EXPECT_EQ(Mismatches(Area(), expected), "") << "the kept picture painted";
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameSizes,
                         testing::Values(SizeCase{"shrunk_1024x768", 1024, 768, 3, false},
                                         SizeCase{"doubled_400x300", 400, 300, 3, false},
                                         SizeCase{"squeezed_and_tripled_1000x200", 1000, 200, 3, false},
                                         SizeCase{"one_to_one_800x600", 800, 600, 3, false},
                                         SizeCase{"gray_640x480", 640, 480, 1, false},
                                         SizeCase{"progressive_333x777", 333, 777, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameView, FrameIsDecodedAtTheFirstPaintAndOnceMoreForAllRepaints)
{
    const std::vector<std::uint8_t> jpeg = Frame(1024, 768);
    Show(jpeg);
    EXPECT_EQ(image->DecodedFrames(), 0);
    const QImage first = Area();
    EXPECT_EQ(image->DecodedFrames(), 1);
    RepaintSeveralTimes();
    EXPECT_EQ(image->DecodedFrames(), 2);
    EXPECT_EQ(Area(), first);
    EXPECT_EQ(Grabbed(), first);
    EXPECT_EQ(image->DecodedFrames(), 2);
}

TEST_F(FrameView, AGrabBeforeTheFirstPaintDecodesOnlyOnce)
{
    const std::vector<std::uint8_t> jpeg = Frame(1024, 768);
    Show(jpeg);
    EXPECT_EQ(Mismatches(Grabbed(), NearestNeighbourOf(jpeg)), "");
    RepaintSeveralTimes();
    EXPECT_EQ(Mismatches(Area(), NearestNeighbourOf(jpeg)), "");
    EXPECT_EQ(image->DecodedFrames(), 1);
}

TEST_F(FrameView, OfTwoFramesBeforeAPaintOnlyTheSecondIsDecoded)
{
    // The first would fail when decoded, so decoding it would also give a message.
    Show(WithUndefinedQuantTable(Frame(640, 480)));
    const std::vector<std::uint8_t> second = Frame(400, 300);
    Show(second);
    EXPECT_EQ(Mismatches(Area(), NearestNeighbourOf(second)), "");
    EXPECT_EQ(image->DecodedFrames(), 1);
    RepaintSeveralTimes();
    EXPECT_TRUE(reports.empty());
}

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int code;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedFrames : public FrameView, public testing::WithParamInterface<RefusedCase> {};

// Refused at ShowFrame: nothing changes on screen, no message, nothing decoded.
TEST_P(RefusedFrames, ChangeNothing)
{
    const std::vector<std::uint8_t> jpeg = Frame(400, 300);
    Show(jpeg);
    const QImage before = Area();

    try {
        image->ShowFrame(GetParam().bytes);
        ADD_FAILURE() << "ShowFrame accepted the frame";
    } catch (const EJPEG& error) {
        EXPECT_EQ(error.Code(), GetParam().code);
    }
    RepaintSeveralTimes();
    EXPECT_EQ(Area(), before);
    EXPECT_EQ(image->DecodedFrames(), 2); // the store, then the kept picture: none of the refused
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, RefusedFrames,
                         testing::Values(RefusedCase{"not_jpeg", std::vector<std::uint8_t>(5000, 0x42), JERR_NO_SOI},
                                         RefusedCase{"progressive_444_bomb", ProgressiveBomb(8192, 5461, true),
                                                     JERR_IMAGE_TOO_BIG},
                                         RefusedCase{"progressive_420_bomb", ProgressiveBomb(8192, 5461, false),
                                                     JERR_IMAGE_TOO_BIG}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int code;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DecodeFailures : public FrameView, public testing::WithParamInterface<FailureCase> {};

TEST_P(DecodeFailures, AreReportedOnceAndLetThePanelShowThrough)
{
    Show(GetParam().bytes);
    Area();
    EXPECT_TRUE(reports.empty()) << "the report waits until the paint is over";
    EXPECT_TRUE(QTest::qWaitFor([this] { return !reports.empty(); }));
    RepaintSeveralTimes();

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "JPEG error #" + std::to_string(GetParam().code));
    const QRgb surface = PanelSurface();
    EXPECT_EQ(Mismatches(Area(), [surface](int, int) { return surface; }), "");
    EXPECT_EQ(Mismatches(Grabbed(), [surface](int, int) { return surface; }), "");
    EXPECT_EQ(image->DecodedFrames(), 1) << "a failed decode is not tried again";
}

INSTANTIATE_TEST_SUITE_P(Frames, DecodeFailures,
                         testing::Values(FailureCase{"damaged_after_a_good_header",
                                                     WithUndefinedQuantTable(Frame(640, 480)), JERR_NO_QUANT_TABLE},
                                         FailureCase{"zero_bytes", {}, 42},
                                         FailureCase{"more_than_500_scans",
                                                     WithScans(Frame(64, 48, 3, true), MaxJpegScans + 1),
                                                     JERR_BAD_PROGRESSION},
                                         FailureCase{"scans_beyond_the_work_bound",
                                                     WithScans(EncodeJpeg(MakeDesktopPicture(1024, 768), 20, true), MaxJpegScans),
                                                     JERR_IMAGE_TOO_BIG}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameView, ErrorAtTheEndOfTheFileIsReportedOnceOverTheWholeFrame)
{
    const std::vector<std::uint8_t> jpeg = Frame(1920, 1080);
    Show(WithSecondScanBeforeTheEnd(jpeg));
    EXPECT_EQ(Mismatches(Area(), NearestNeighbourOf(jpeg)), "");
    EXPECT_TRUE(QTest::qWaitFor([this] { return !reports.empty(); }));
    RepaintSeveralTimes();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "JPEG error #35");
    // What the failed decode wrote into the store is what repaints show.
    EXPECT_EQ(Mismatches(Area(), NearestNeighbourOf(jpeg)), "");
    EXPECT_EQ(image->DecodedFrames(), 1);
}

TEST_F(FrameView, ClearViewMakesTheAreaWhiteAgain)
{
    Show(Frame(400, 300));
    EXPECT_NE(Mismatches(Area(), White), "");
    image->ClearView();
    EXPECT_EQ(Mismatches(Area(), White), "");
    image->ClearView();
    EXPECT_EQ(Mismatches(Area(), White), "");
}

TEST_F(FrameView, FrameShownAfterClearViewGoesOnShow)
{
    image->ClearView();
    const std::vector<std::uint8_t> jpeg = Frame(1000, 200);
    Show(jpeg);
    EXPECT_EQ(Mismatches(Area(), NearestNeighbourOf(jpeg)), "");
}

} // namespace
