// The screen-cast portal of a real GNOME desktop (gnome-shell with mutter, GNOME's portal
// backend), its "Screen Share" dialog answered through AT-SPI as a user would: a grant is kept
// for the rest of the run, so the second capture comes without a dialog, and a cancel is told
// once with how to ask again. Once through the capture alone, once through the real client,
// driven through AT-SPI too, sending to the real client-server.
#include "ExpectedFrame.h"
#include "SavedFrames.h"
#include "ServerProcess.h"
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(GnomeEndToEnd, ASecondCaptureOfTheRunComesWithoutADialogAndACancelIsToldOnce)
{
    if (const auto reason = GnomeDesktopUnavailable())
        GTEST_SKIP() << *reason;
    WaylandDesktop desktop({.gnome = true});
    const std::string answer = desktop.Program(DIALOG_SCRIPT);
    const auto sequence = desktop.Start({desktop.Program(GRANT_SEQUENCE_BINARY)}, "grant-sequence");
    const auto says = [&](const std::string& text) { return sequence->Output().find(text) != std::string::npos; };

    EXPECT_NE(desktop.Run({"/usr/bin/python3", answer, "share", "20"}).find("dialog after"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return says("frame 1 1920x1080"); }, 30s)) << sequence->Output() << desktop.Logs();
    // No dialog is answered now: a second capture that asked again would wait for ever.
    ASSERT_TRUE(WaitUntil([&] { return says("frame 2"); }, 20s))
        << "the second capture of the run was not served without a dialog\n" << sequence->Output() << desktop.Logs();

    // A fresh run asks again; its cancel is told once, and then nothing more.
    desktop.Run({"/usr/bin/python3", answer, "cancel", "20"});
    ASSERT_EQ(sequence->Wait(20s), 0) << sequence->Output() << desktop.Logs();
    EXPECT_TRUE(says("told: Screen sharing was cancelled in the desktop's dialog. To be asked again, press Stop, "
                     "then Start.\n")) << sequence->Output();
    EXPECT_TRUE(says("no more")) << sequence->Output();
}

class GnomeClient : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = GnomeDesktopUnavailable())
            GTEST_SKIP() << *why;
        EnterPrivateNetwork();  // the client's and the server's ports are fixed
        desktop = std::make_unique<WaylandDesktop>(DesktopOptions{.gnome = true});
        answer = desktop->Program(DIALOG_SCRIPT);
        driver = desktop->Program(CLIENT_DRIVER_SCRIPT);
        saved = desktop->WritableFolder("saved");
        server = std::make_unique<ServerProcess>(ServerCommand({"--listen", "127.0.0.1", "--save", saved.string()}));
        ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
    }

    void OpenClient()
    {
        client = desktop->Start({desktop->Program(CLIENT_BINARY)}, "client",
                                {"QT_QPA_PLATFORM=wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    }
    std::string Drive(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"/usr/bin/python3", driver};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return desktop->Run(command);
    }
    void AnswerDialog(const std::string& how) { desktop->Run({"/usr/bin/python3", answer, how, "20"}); }
    int OpenBoxes() { return std::stoi(Drive({"boxes"})); }
    std::string Diagnostics() { return server->Output() + client->Output() + desktop->Logs(); }

    std::unique_ptr<WaylandDesktop> desktop;
    std::string answer;
    std::string driver;
    std::filesystem::path saved;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<UserProcess> client;
};

TEST_F(GnomeClient, SendsTheScreenAsGnomeSeesItAsksOnceAndACancelGivesOneBox)
{
    OpenClient();
    Drive({"start", "127.0.0.1"});
    AnswerDialog("share");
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
    AnswerDialog("cancel");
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
    AnswerDialog("share");
    EXPECT_TRUE(WaitUntil([&] { return CountSaved(saved) > beforeCancel; }, 30s)) << Diagnostics();
    Drive({"stop"});
    EXPECT_TRUE(client->Running()) << client->Output();
}

} // namespace
