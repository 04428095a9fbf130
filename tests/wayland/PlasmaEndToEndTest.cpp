// KDE Plasma 6 (KWin's virtual backend, Plasma's portal backend and its share dialog) with the
// real client as a native Wayland window, driven through AT-SPI, sending to the real
// client-server. KWin casts only while it composites with OpenGL, which its virtual backend
// offers only on a DRM render node: without one, the portal ends the request once its dialog is
// answered, and the client says so once.
#include "DrivenClient.h"
#include "SavedFrames.h"

#include <QImage>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* RequestEnded =
    "The desktop ended the request to share the screen without sharing it. To ask again, press Stop, then Start.";
constexpr const char* NoRenderNode =
    "frames on Plasma need a DRM render node (/dev/dri/renderD*): KWin casts only while it composites with "
    "OpenGL, and its virtual backend has OpenGL only there; this machine has none";

class PlasmaClient : public DrivenClient {
protected:
    void SetUp() override
    {
        if (const auto why = PlasmaDesktopUnavailable())
            GTEST_SKIP() << *why;
    }

    // Xwayland is off: a window the client shows on KWin is a native Wayland one.
    void StandUpWithTheClient()
    {
        StandUp(DesktopKind::Plasma);
        OpenClient();
    }
    // Waits up to 20 s for Plasma's share dialog and chooses the virtual backend's screen: what
    // the answering script printed.
    std::string AnswerShareDialog()
    {
        return desktop->Run({"/usr/bin/python3", desktop->Program(PLASMA_DIALOG_SCRIPT), "Virtual-0", "40"});
    }
};

TEST_F(PlasmaClient, ANativeWindowAsksThroughTheDialogAndTheDesktopsFailureToCastIsToldOnce)
{
    if (HasRenderNode())
        GTEST_SKIP() << "this machine has a DRM render node, so KWin casts: the frames test covers it";
    ASSERT_NO_FATAL_FAILURE(StandUpWithTheClient());
    const std::string listing = desktop->Program(KWIN_WINDOWS_SCRIPT);
    std::string windows;
    EXPECT_TRUE(WaitUntil([&] { return !(windows = desktop->Run({"/usr/bin/python3", listing, "Client"})).empty(); }, 15s))
        << "KWin lists no window of the client\n" << Diagnostics();
    EXPECT_EQ(windows, "net.screenpair.Client\n") << "not one window of the client's own (its app_id)";

    Drive({"start", "127.0.0.1"});
    EXPECT_NE(AnswerShareDialog().find("dialog after"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 1; }, 10s)) << Diagnostics();
    EXPECT_EQ(Drive({"box-text"}), std::string(RequestEnded) + "\n");
    // Told once: held while open, and no second box at the ticks after it is closed.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(OpenBoxes(), 1);
    Drive({"close-box"});
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 0; }, 5s));
    std::this_thread::sleep_for(3s);  // several ticks
    EXPECT_EQ(OpenBoxes(), 0) << "a second box came after the desktop ended the request";
    EXPECT_EQ(CountSaved(saved), 0u) << "frames were sent though the desktop cast nothing";

    // Stop, then Start asks again, and the same answer is told once again.
    Drive({"stop"});
    Drive({"start", "127.0.0.1"});
    EXPECT_NE(AnswerShareDialog().find("dialog after"), std::string::npos) << "the second Start did not ask again";
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 1; }, 10s)) << Diagnostics();
    EXPECT_EQ(Drive({"box-text"}), std::string(RequestEnded) + "\n");
    Drive({"close-box"});
    Drive({"stop"});
    EXPECT_EQ(CountSaved(saved), 0u);
    EXPECT_TRUE(client->Running()) << client->Output();
}

TEST_F(PlasmaClient, SendsTheScreenOnceTheDialogIsAnswered)
{
    if (!HasRenderNode())
        GTEST_SKIP() << NoRenderNode;
    ASSERT_NO_FATAL_FAILURE(StandUpWithTheClient());
    Drive({"start", "127.0.0.1"});
    AnswerShareDialog();
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= 2; }, 30s)) << Diagnostics();
    const std::vector<std::uint8_t> latest = std::prev(SavedFrames(saved).end())->second;
    const QImage picture = QImage::fromData(latest.data(), static_cast<int>(latest.size()), "JPG");
    EXPECT_EQ(picture.size(), QSize(WaylandDesktop::Width, WaylandDesktop::Height));
    Drive({"stop"});
    EXPECT_EQ(OpenBoxes(), 0) << Diagnostics();
}

} // namespace
