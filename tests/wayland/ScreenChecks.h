#pragma once
// Checks the end-to-end tests make of the shared screen on every desktop: that each single
// change of a still screen reaches the server within two ticks, and that under continuous
// redraw every tick finds a fresh picture in the stream.

#include "ExpectedFrame.h"
#include "SavedFrames.h"
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// With the client sending into saved and stamped-animator still (Input::Pipe) over the whole
// screen, makes six changes, each at another point of the tick, and checks that each is in the
// frame on its way as it was drawn or in one of the two after it: the encoder's bytes of the
// desktop's screenshot.
inline void ExpectEachChangeWithinTwoTicks(WaylandDesktop& desktop, UserProcess& animator,
                                           const std::filesystem::path& saved,
                                           const std::function<std::string()>& diagnostics)
{
    using namespace std::chrono_literals;
    constexpr int Changes = 6;
    for (int change = 1; change <= Changes; ++change) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300 + change * 370 % 1000));
        const std::size_t before = CountSaved(saved);
        ASSERT_TRUE(animator.Write("\n"));
        const std::string drawn = "drawn " + std::to_string(change) + "\n";
        ASSERT_TRUE(WaitUntil([&] { return animator.Output().find(drawn) != std::string::npos; }, 10s))
            << animator.Output();
        const std::vector<std::uint8_t> expected = EncodedLikeTheClient(desktop.Screenshot());
        ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= before + 3; }, 20s))
            << "change " << change << ": frames stopped coming\n" << diagnostics();
        const auto frames = SavedFrames(saved);
        const auto first = std::next(frames.begin(), static_cast<std::ptrdiff_t>(before));
        const bool found = std::any_of(first, std::next(first, 3), [&](const auto& frame) { return frame.second == expected; });
        EXPECT_TRUE(found) << "change " << change << " is in none of frames " << first->first
                           << " and the two after it (the encoder's bytes of the desktop's screenshot)";
    }
}

// With stamped-animator redrawing the whole screen, runs stream-watch for six ticks (answer:
// what grants its request where the desktop asks) and checks that every take found a picture
// newer than the last (but for one at most, on a starved desktop) and not long drawn, and that
// the stream delivered at least one picture a take, as it must run again after each rest. How many more it
// delivers is the cost bench_sharing_cost measures: whether the stream rests depends on how soon
// a busy desktop delivers after a wake.
inline void ExpectAFreshPictureAtEveryTake(WaylandDesktop& desktop, const std::function<void()>& answer = {})
{
    using namespace std::chrono_literals;
    constexpr int WatchSeconds = 6;
    const auto watch = desktop.Start({desktop.Program(STREAM_WATCH_BINARY), std::to_string(WatchSeconds)},
                                     "stream-watch");
    if (answer)
        answer();
    const std::optional<int> status = watch->Wait(60s);
    ASSERT_EQ(status, 0) << watch->Output() << desktop.Logs();
    std::istringstream lines(watch->Output());
    int pictures = -1;
    struct Take {
        int age = 0;
        bool stale = false;
    };
    std::vector<Take> takes;
    bool stale = false;
    for (std::string word; lines >> word;) {
        if (word == "stale") {
            stale = true;
        } else if (word == "picture") {
            takes.push_back({0, std::exchange(stale, false)});
            lines >> takes.back().age;
        } else if (word == "pictures") {
            lines >> pictures;
        }
    }
    EXPECT_EQ(takes.size(), static_cast<std::size_t>(WatchSeconds)) << watch->Output();
    EXPECT_GE(pictures, WatchSeconds) << watch->Output();
    testing::Test::RecordProperty("pictures_per_second", std::to_string(static_cast<double>(pictures) / WatchSeconds));
    // A take never waits: on a starved desktop one may find the picture of the take before, a
    // tick older; the stream then stops resting, so it happens once at most.
    EXPECT_LE(std::count_if(takes.begin(), takes.end(), [](const Take& take) { return take.stale; }), 1)
        << "takes found no newer picture than the one before\n" << watch->Output();
    for (const Take& take : takes)
        EXPECT_LT(take.age, take.stale ? 2000 : 1000) << "a picture " << take.age << " ms old when taken\n" << watch->Output();
}
