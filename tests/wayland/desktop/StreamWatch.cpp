// stream-watch: what the desktop's screen-cast stream delivers while stamped-animator redraws
// the screen and a tick takes a picture once a second, as Client's do. For SECONDS after the
// first picture, prints a line for each take, "picture AGE_MS" (its age when taken, from the
// stamp drawn into it), then "pictures N in S s": the pictures the stream delivered meanwhile,
// taken or not; a take that found no newer picture than the one before says "stale" first.
// Exits 1 with a message when no picture comes within 30 s or one carries no readable stamp.
//
//   stream-watch SECONDS
#include "CaptureBitmap.h"
#include "PictureStamp.h"
#include "wayland/PortalScreenSource.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

int Fail(const char* message)
{
    std::fprintf(stderr, "stream-watch: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
    if (seconds <= 0)
        return Fail("usage: stream-watch SECONDS");
    try {
        PortalScreenSource source(std::make_shared<ScreenCastPortal>());
        CaptureBitmap bitmap;
        const auto asked = std::chrono::steady_clock::now();
        while (!source.Grab(bitmap)) {
            if (std::chrono::steady_clock::now() - asked > 30s)
                return Fail("no picture within 30 s");
            std::this_thread::sleep_for(5ms);
        }
        // The first take's "one before" is this first picture: a take may find it still.
        std::uint64_t last = picture_stamp::Read(bitmap.Pixels, bitmap.Stride).value_or(0);
        source.GiveBack(bitmap);
        const std::uint64_t deliveredBefore = source.PicturesDelivered();
        const auto start = std::chrono::steady_clock::now();
        const auto length = std::chrono::duration<double>(seconds);
        for (auto tick = start + 1s; tick - start <= length; tick += 1s) {
            std::this_thread::sleep_until(tick);
            if (!source.Grab(bitmap))
                return Fail("a take found no picture");
            const auto stamp = picture_stamp::Read(bitmap.Pixels, bitmap.Stride);
            const std::uint64_t seen = picture_stamp::NowMs();
            source.GiveBack(bitmap);
            if (!stamp)
                return Fail("a picture without a readable stamp (is stamped-animator on screen?)");
            // A take never waits: on a starved desktop one may find the picture the one before took.
            if (*stamp <= last)
                std::printf("stale\n");
            last = std::max(last, *stamp);
            std::printf("picture %lld\n", static_cast<long long>(seen - *stamp));
        }
        const auto pictures = static_cast<int>(source.PicturesDelivered() - deliveredBefore);
        std::printf("pictures %d in %.1f s\n", pictures, seconds);
        return 0;
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
