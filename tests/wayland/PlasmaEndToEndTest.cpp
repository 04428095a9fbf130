// KDE Plasma 6 (KWin's virtual backend, Plasma's portal backend and its share dialog) with the
// real client as a native Wayland window, driven through AT-SPI, sending to the real
// client-server. KWin casts only while it composites with OpenGL, which its virtual backend
// offers only on a DRM render node: without one, the portal ends the request once its dialog is
// answered, and the client says so once.
#include "SavedFrames.h"
#include "ServerProcess.h"
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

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

class PlasmaClient : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = PlasmaDesktopUnavailable())
            GTEST_SKIP() << *why;
    }

    void StandUp()
    {
        EnterPrivateNetwork();  // the client's and the server's ports are fixed
        desktop = std::make_unique<WaylandDesktop>(DesktopOptions{.kind = DesktopKind::Plasma});
        driver = desktop->Program(CLIENT_DRIVER_SCRIPT);
        saved = desktop->WritableFolder("saved");
        server = std::make_unique<ServerProcess>(ServerCommand({"--listen", "127.0.0.1", "--save", saved.string()}));
        ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
        // Xwayland is off: a window the client shows on KWin is a native Wayland one.
        client = desktop->Start({desktop->Program(CLIENT_BINARY)}, "client",
                                {"QT_QPA_PLATFORM=wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    }

    std::string Drive(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"/usr/bin/python3", driver};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return desktop->Run(command);
    }
    int OpenBoxes() { return std::stoi(Drive({"boxes"})); }
    // Waits up to 20 s for Plasma's share dialog and chooses the virtual backend's screen: what
    // the answering script printed.
    std::string AnswerShareDialog()
    {
        return desktop->Run({"/usr/bin/python3", desktop->Program(PLASMA_DIALOG_SCRIPT), "Virtual-0", "20"});
    }
    std::string Diagnostics() { return server->Output() + client->Output() + desktop->Logs(); }

    std::unique_ptr<WaylandDesktop> desktop;
    std::string driver;
    std::filesystem::path saved;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<UserProcess> client;
};

TEST_F(PlasmaClient, ANativeWindowAsksThroughTheDialogAndTheDesktopsFailureToCastIsToldOnce)
{
    if (HasRenderNode())
        GTEST_SKIP() << "this machine has a DRM render node, so KWin casts: the frames test covers it";
    ASSERT_NO_FATAL_FAILURE(StandUp());
    const std::string listing = desktop->Program(KWIN_WINDOWS_SCRIPT);
    std::string windows;
    EXPECT_TRUE(WaitUntil([&] { return !(windows = desktop->Run({"/usr/bin/python3", listing, "Client"})).empty(); }, 15s))
        << "KWin lists no window of the client\n" << Diagnostics();
    EXPECT_EQ(windows, "client\n") << "not one window of the client's own";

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
    ASSERT_NO_FATAL_FAILURE(StandUp());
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
