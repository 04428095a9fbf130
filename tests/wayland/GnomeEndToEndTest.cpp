// The screen-cast portal of a real GNOME desktop (gnome-shell with mutter, GNOME's portal
// backend), its "Screen Share" dialog answered through AT-SPI as a user would: a grant is kept
// for the rest of the run, so the second capture comes without a dialog, and a cancel is told
// once with how to ask again.
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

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

} // namespace
