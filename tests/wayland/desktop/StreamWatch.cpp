// stream-watch: what the desktop's screen-cast stream delivers while stamped-animator redraws
// the screen. Grabs every 5 ms for SECONDS after the first picture and prints a line for each
// new picture seen, "picture AGE_MS" (its age when first seen, from the stamp drawn into it),
// then "pictures N in S s". Exits 1 with a message when no picture comes within 30 s or one
// carries no readable stamp.
//
//   stream-watch SECONDS
#include "CaptureBitmap.h"
#include "PictureStamp.h"
#include "wayland/PortalScreenSource.h"

#include <QCoreApplication>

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
        source.GiveBack(bitmap);
        std::uint64_t last = 0;
        int pictures = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto length = std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() - start < length) {
            if (source.Grab(bitmap)) {
                const auto stamp = picture_stamp::Read(bitmap.Pixels, bitmap.Stride);
                const std::uint64_t seen = picture_stamp::NowMs();
                source.GiveBack(bitmap);
                if (!stamp)
                    return Fail("a picture without a readable stamp (is stamped-animator on screen?)");
                if (*stamp != last) {
                    last = *stamp;
                    ++pictures;
                    std::printf("picture %lld\n", static_cast<long long>(seen - *stamp));
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        std::printf("pictures %d in %.1f s\n", pictures, seconds);
        return 0;
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
