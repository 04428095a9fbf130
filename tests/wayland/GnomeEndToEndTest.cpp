// The screen-cast portal of a real GNOME desktop (gnome-shell with mutter, GNOME's portal
// backend), its "Screen Share" dialog answered through AT-SPI as a user would: a grant is kept
// for the rest of the run, so the second capture comes without a dialog, and a cancel is told
// once with how to ask again. Once through the capture alone, once through the real client,
// driven through AT-SPI too, sending to the real client-server; its frames carry the pointer
// where mutter's remote-desktop API put it.
#include "DrivenClient.h"
#include "Emulation.h"
#include "ExpectedFrame.h"
#include "SavedFrames.h"
#include "ScreenChecks.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Where two decoded frames differ, below GNOME's top bar (its clock and indicators change on
// their own): whether they differ within each of two places, and the first differing pixel that
// lies in neither. JPEG keeps a change within the 16-pixel blocks it touches.
struct Difference {
    bool atFirst = false;
    bool atSecond = false;
    std::optional<QPoint> elsewhere;
};

Difference DifferenceBetween(const QImage& a, const QImage& b, const QRect& first, const QRect& second)
{
    constexpr int TopBarHeight = 48;
    constexpr int Tolerance = 24;  // per channel
    Difference found;
    for (int y = TopBarHeight; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) <= Tolerance && std::abs(qGreen(p) - qGreen(q)) <= Tolerance &&
                std::abs(qBlue(p) - qBlue(q)) <= Tolerance)
                continue;
            const bool inFirst = first.contains(x, y), inSecond = second.contains(x, y);
            found.atFirst |= inFirst;
            found.atSecond |= inSecond;
            if (!inFirst && !inSecond && !found.elsewhere)
                found.elsewhere = QPoint(x, y);
        }
    return found;
}

// The reach of a pointer whose hot spot is at place: its picture (at most 48 pixels, hot spot
// near its top left) and the blocks JPEG spreads it over.
QRect PointerReach(const QPoint& place) { return {place.x() - 32, place.y() - 32, 112, 112}; }

// Waits up to 40 s for GNOME's "Screen Share" dialog and answers it, "share" or "cancel": what the
// answering script printed.
std::string AnswerShareDialog(WaylandDesktop& desktop, const std::string& how)
{
    return desktop.Run({"/usr/bin/python3", desktop.Program(DIALOG_SCRIPT), how, "40"});
}

// stamped-animator over the whole screen, once its first picture is shown, and GNOME out of the
// overview it starts in, where the window would be a small picture.
std::unique_ptr<UserProcess> StartAnimator(WaylandDesktop& desktop, const std::vector<std::string>& arguments,
                                           UserProcess::Input input = UserProcess::Input::None)
{
    std::vector<std::string> command = {desktop.Program(STAMPED_ANIMATOR_BINARY)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto animator = desktop.Start(command, "animator", {}, input);
    if (!WaitUntil([&] { return animator->Output().find("ready") != std::string::npos; }, 15s))
        throw std::runtime_error("stamped-animator did not come up:\n" + animator->Output());
    desktop.Run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                 "--method", "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"});
    return animator;
}

TEST(GnomeEndToEnd, ASecondCaptureOfTheRunComesWithoutADialogAndACancelIsToldOnce)
{
    if (const auto reason = GnomeDesktopUnavailable())
        GTEST_SKIP() << *reason;
    WaylandDesktop desktop({.kind = DesktopKind::Gnome});
    const auto sequence = desktop.Start({desktop.Program(GRANT_SEQUENCE_BINARY)}, "grant-sequence");
    const auto says = [&](const std::string& text) { return sequence->Output().find(text) != std::string::npos; };

    EXPECT_NE(AnswerShareDialog(desktop, "share").find("dialog after"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return says("frame 1 1920x1080"); }, 30s)) << sequence->Output() << desktop.Logs();
    // No dialog is answered now: a second capture that asked again would wait for ever.
    ASSERT_TRUE(WaitUntil([&] { return says("frame 2"); }, 20s))
        << "the second capture of the run was not served without a dialog\n" << sequence->Output() << desktop.Logs();

    // A fresh run asks again; its cancel is told once, and then nothing more.
    AnswerShareDialog(desktop, "cancel");
    ASSERT_EQ(sequence->Wait(20s), 0) << sequence->Output() << desktop.Logs();
    EXPECT_TRUE(says("told: Screen sharing was cancelled in the desktop's dialog. To be asked again, press Stop, "
                     "then Start.\n")) << sequence->Output();
    EXPECT_TRUE(says("no more")) << sequence->Output();
}

// GNOME's portal keeps to the rate asked for, but every picture costs mutter a render of the
// whole screen, so its stream rests between ticks too: each take still finds a fresh picture.
TEST(GnomeEndToEnd, UnderContinuousRedrawEveryTickFindsAFreshPicture)
{
    if (const auto reason = GnomeDesktopUnavailable())
        GTEST_SKIP() << *reason;
    if (const auto why = UnderEmulation())
        GTEST_SKIP() << "GNOME's shell renders too slowly to give a fresh picture every second (a take found "
                        "none newer than the last) when " << *why;
    WaylandDesktop desktop({.kind = DesktopKind::Gnome});
    const auto animator = StartAnimator(desktop, {});
    ExpectAFreshPictureAtEveryTake(desktop, [&] { AnswerShareDialog(desktop, "share"); });
}

class GnomeClient : public DrivenClient {
protected:
    void SetUp() override
    {
        if (const auto why = GnomeDesktopUnavailable())
            GTEST_SKIP() << *why;
        StandUp(DesktopKind::Gnome);
    }
};

TEST_F(GnomeClient, SendsTheScreenAsGnomeSeesItPointerIncludedAsksOnceAndACancelGivesOneBox)
{
    OpenClient();
    Drive({"start", "127.0.0.1"});
    AnswerShareDialog(*desktop, "share");
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= 2; }, 30s)) << Diagnostics();
    // Once the dialog has gone the screen is still, but for the top bar's clock: every frame
    // from the next tick on is GNOME's own picture of it, from before or after, encoded.
    std::this_thread::sleep_for(1s);
    const std::size_t settled = CountSaved(saved) + 1;
    const std::vector<std::uint8_t> before = EncodedLikeTheClient(desktop->Screenshot());
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= settled + 2; }, 15s)) << Diagnostics();
    const std::vector<std::uint8_t> after = EncodedLikeTheClient(desktop->Screenshot());
    const auto frames = SavedFrames(saved);
    for (auto frame = std::next(frames.begin(), static_cast<std::ptrdiff_t>(settled)); frame != frames.end(); ++frame)
        EXPECT_TRUE(frame->second == before || frame->second == after)
            << frame->first << " (" << frame->second.size() << " bytes) is not the encoder's " << before.size()
            << " bytes of GNOME's screenshot";

    // The pointer, which headless mutter shows only once it has moved, in the frames where it was
    // put: the frames with it at one place and then at another differ there and nowhere else.
    VirtualPointer pointer(*desktop);
    const QPoint places[] = {{640, 480}, {1280, 720}};
    std::vector<QImage> pictures;
    for (const QPoint& place : places) {
        pointer.MoveTo(place.x(), place.y());
        const std::size_t moved = CountSaved(saved);
        ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= moved + 2; }, 15s)) << Diagnostics();
        const std::vector<std::uint8_t> latest = std::prev(SavedFrames(saved).end())->second;
        pictures.push_back(QImage::fromData(latest.data(), static_cast<int>(latest.size()), "JPG"));
        ASSERT_FALSE(pictures.back().isNull()) << "a saved frame does not decode";
    }
    const Difference moved = DifferenceBetween(pictures[0], pictures[1], PointerReach(places[0]), PointerReach(places[1]));
    EXPECT_TRUE(moved.atFirst) << "no pointer at " << places[0].x() << "," << places[0].y();
    EXPECT_TRUE(moved.atSecond) << "no pointer at " << places[1].x() << "," << places[1].y();
    EXPECT_FALSE(moved.elsewhere) << "the frames also differ at " << moved.elsewhere->x() << ","
                                  << moved.elsewhere->y() << ", away from the pointer";

    Drive({"stop"});
    ASSERT_TRUE(server->WaitForOutput("ended its session (ClientToServer-Clean)", 10s)) << Diagnostics();
    // The second Start of the run: no dialog is answered, and frames come.
    const std::size_t beforeSecond = CountSaved(saved);
    Drive({"start", "127.0.0.1"});
    EXPECT_TRUE(WaitUntil([&] { return CountSaved(saved) > beforeSecond; }, 15s))
        << "the second Start was not served without a dialog\n" << Diagnostics();
    Drive({"stop"});
    EXPECT_EQ(OpenBoxes(), 0);
    client->Terminate();

    // A new run asks again; Cancel gives one box, and nothing is sent, until Stop.
    OpenClient();
    Drive({"start", "127.0.0.1"});
    AnswerShareDialog(*desktop, "cancel");
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 1; }, 10s)) << Diagnostics();
    const std::size_t beforeCancel = CountSaved(saved);
    Drive({"close-box"});
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 0; }, 5s));
    std::this_thread::sleep_for(3s);  // several ticks
    EXPECT_EQ(OpenBoxes(), 0) << "a second box came after the cancel";
    EXPECT_EQ(CountSaved(saved), beforeCancel) << "frames were sent after the cancel";
    // Stop, then Start asks again; Share serves frames.
    Drive({"stop"});
    Drive({"start", "127.0.0.1"});
    AnswerShareDialog(*desktop, "share");
    EXPECT_TRUE(WaitUntil([&] { return CountSaved(saved) > beforeCancel; }, 30s)) << Diagnostics();
    Drive({"stop"});
    EXPECT_TRUE(client->Running()) << client->Output();
}

// And a change of a still screen made while the stream rests is not lost: it comes once the
// stream runs again.
TEST_F(GnomeClient, EachSingleChangeOfAStillScreenIsInAFrameWithinTwoTicks)
{
    OpenClient();
    Drive({"start", "127.0.0.1"});
    AnswerShareDialog(*desktop, "share");
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= 1; }, 30s)) << Diagnostics();
    const auto animator = StartAnimator(*desktop, {"still"}, UserProcess::Input::Pipe);
    ExpectEachChangeWithinTwoTicks(*desktop, *animator, saved, [&] { return Diagnostics(); });
    EXPECT_TRUE(client->Running()) << client->Output();
}

} // namespace
