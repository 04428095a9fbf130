// What a user of GNOME waits for when sharing the screen: from Start (the capture's first tick
// asks the portal) to GNOME's "Screen Share" dialog on screen, from pressing its Share to the
// first frame, and, later in the same run, from a second Start (no dialog) to its first frame.
// Runs inside the headless GNOME desktop of scripts/wayland-desktop.sh up --gnome, as its user;
// the dialog is seen and answered through AT-SPI by answer-gnome-share-dialog.py, whose times are
// on the same monotonic clock.
//
//   bench_gnome_share [benchmark flags] DIALOG_SCRIPT
#include "BenchClock.h"
#include "ChildProcess.h"
#include "Files.h"
#include "wayland/PortalScreenSource.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string dialogScript;

// The dialog's answerer, with its output in a file of its own.
class DialogAnswerer {
public:
    DialogAnswerer()
        : output_(std::string(std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") +
                  "/bench-dialog-" + std::to_string(getpid()) + ".txt"),
          process_({"/usr/bin/python3", dialogScript, "share", "30"}, {.output = {output_, output_}})
    {
        // It looks only once pyatspi is loaded; a Start before that would be timed from too early.
        Await("ready", 20);
    }
    ~DialogAnswerer() { std::remove(output_.c_str()); }
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;

    // The number after word in its output, once it is there (seconds of the monotonic clock).
    double Await(const std::string& word, int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const std::string all = ReadText(output_);
            const std::size_t at = all.find(word);
            if (at != std::string::npos && all.find('\n', at) != std::string::npos)
                return std::atof(all.c_str() + at + word.size());
            if (!process_.Running() && at == std::string::npos)
                throw std::runtime_error("the dialog's answerer ended without \"" + word + "\": " + all);
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the dialog's answerer said no \"" + word + "\" within " +
                                         std::to_string(seconds) + " s: " + all);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::string output_;
    ChildProcess process_;
};

// Grabs until the first frame; the time it came, in WallMs (steady_clock, the monotonic clock the
// answerer's times are on).
double FirstFrameMs(PortalScreenSource& source)
{
    CaptureBitmap bitmap;
    const double asked = WallMs();
    while (!source.Grab(bitmap)) {
        if (WallMs() - asked > 30000)
            throw std::runtime_error("no frame from the portal's stream within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WallMs();
}

void BM_GnomeShare(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            // A run of its own: a grant kept from an earlier one would leave no dialog to time.
            const auto run = std::make_shared<ScreenCastPortal>();
            DialogAnswerer answerer;
            const double started = WallMs();
            double firstFrame = 0;
            {
                PortalScreenSource first(run);
                firstFrame = FirstFrameMs(first);
            }
            const double dialog = answerer.Await("dialog at ", 5) * 1000;
            const double within = answerer.Await("came within the ", 5);
            const double pressed = answerer.Await("pressed at ", 5) * 1000;
            const double secondStarted = WallMs();
            PortalScreenSource second(run);
            const double secondFrame = FirstFrameMs(second);
            state.counters["start_to_dialog_ms"] = dialog - started;
            state.counters["dialog_seen_within_ms"] = within;
            state.counters["share_to_first_frame_ms"] = firstFrame - pressed;
            state.counters["second_start_to_first_frame_ms"] = secondFrame - secondStarted;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}

BENCHMARK(BM_GnomeShare)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);  // the portal's dialogue runs on a Qt thread
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_gnome_share [benchmark flags] DIALOG_SCRIPT\n");
        return 2;
    }
    dialogScript = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
