// portal-grant-sequence: what a user of one run sees of the desktop's screen-cast portal, as
// lines on stdout for a test that answers the desktop's dialog meanwhile:
//   1. a first capture (the dialog is answered Share): "frame 1 WIDTHxHEIGHT after MS ms";
//   2. its end and a second capture in the same run (no dialog may come): "frame 2 after MS ms";
//   3. a capture of a fresh run (the dialog is answered Cancel): "told: MESSAGE" once, then
//      "told again: MESSAGE" for each later frame that raised too, or "no more" if none did.
// Exits 1 with a message when a step does not come within its time.
#include "CaptureBitmap.h"
#include "Errors.h"
#include "wayland/PortalScreenSource.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Grabs until a picture comes; false when none came within the time.
bool FirstPicture(PortalScreenSource& source, CaptureBitmap& bitmap)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!source.Grab(bitmap)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int Fail(const char* message)
{
    std::fprintf(stderr, "portal-grant-sequence: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        {
            const auto run = std::make_shared<ScreenCastPortal>();
            CaptureBitmap bitmap;
            {
                const auto asked = std::chrono::steady_clock::now();
                PortalScreenSource first(run);
                if (!FirstPicture(first, bitmap))
                    return Fail("no first frame within 30 s");
                std::printf("frame 1 %dx%d after %.0f ms\n", bitmap.Width, bitmap.Height, MsSince(asked));
                std::fflush(stdout);
            }
            const auto asked = std::chrono::steady_clock::now();
            PortalScreenSource second(run);
            if (!FirstPicture(second, bitmap))
                return Fail("no frame of the second capture within 30 s");
            std::printf("frame 2 after %.0f ms\n", MsSince(asked));
            std::fflush(stdout);
        }
        const auto freshRun = std::make_shared<ScreenCastPortal>();
        PortalScreenSource cancelled(freshRun);
        CaptureBitmap bitmap;
        try {
            if (FirstPicture(cancelled, bitmap))
                return Fail("the cancelled capture gave a picture");
            return Fail("the cancelled capture told nothing within 30 s");
        } catch (const EClientError& error) {
            std::printf("told: %s\n", error.what());
        }
        bool toldAgain = false;
        for (int frame = 0; frame < 5; ++frame) {
            std::this_thread::sleep_for(100ms);
            try {
                if (cancelled.Grab(bitmap))
                    return Fail("the cancelled capture gave a picture");
            } catch (const EClientError& error) {
                std::printf("told again: %s\n", error.what());
                toldAgain = true;
            }
        }
        if (!toldAgain)
            std::printf("no more\n");
        std::fflush(stdout);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    return 0;
}
