#include "Sleeper.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

timespec ToTimespec(Clock::time_point at)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((sinceEpoch - seconds).count())};
}

} // namespace

std::chrono::nanoseconds WakeUpLead::Lead() const noexcept
{
    if (seen_ == 0)
        return std::chrono::nanoseconds::zero();
    const auto end = latencies_.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, Remembered));
    return std::min(*std::min_element(latencies_.begin(), end), Largest);
}

void WakeUpLead::Observe(std::chrono::nanoseconds latency) noexcept
{
    latencies_[seen_ % Remembered] = std::max(latency, std::chrono::nanoseconds::zero());
    ++seen_;
}

void PreciseSleeper::Sleep(std::chrono::microseconds pause)
{
    // The default slack of 50 us lets the kernel wake a thread that much late on every pause;
    // 1 ns is the smallest it allows. It is a setting of each thread, so it is made by the thread
    // that sleeps (the sender's own, not the one that made the sleeper), once.
    thread_local const bool slackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)slackSet;
    const Clock::time_point deadline = Clock::now() + pause;
    const Clock::time_point wake = deadline - std::min<std::chrono::nanoseconds>(lead_.Lead(), pause / 2);
    // An absolute time: a sleep interrupted by a signal resumes without adding to the pause.
    const timespec wakeAt = ToTimespec(wake);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wakeAt, nullptr) == EINTR) {
    }
    Clock::time_point now = Clock::now();
    lead_.Observe(now - wake);
    while (now < deadline)
        now = Clock::now();
}
