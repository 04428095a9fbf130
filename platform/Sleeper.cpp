#include "Sleeper.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

constexpr long NanosecondsPerSecond = 1'000'000'000;
// Wake-ups come this much early at most; the rest is waited on the clock.
constexpr long SpinNanoseconds = 150'000;

timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec Add(timespec at, long nanoseconds)
{
    at.tv_sec += nanoseconds / NanosecondsPerSecond;
    at.tv_nsec += nanoseconds % NanosecondsPerSecond;
    if (at.tv_nsec >= NanosecondsPerSecond) {
        at.tv_nsec -= NanosecondsPerSecond;
        ++at.tv_sec;
    } else if (at.tv_nsec < 0) {
        at.tv_nsec += NanosecondsPerSecond;
        --at.tv_sec;
    }
    return at;
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

PreciseSleeper::PreciseSleeper()
{
    // The smallest timer slack the kernel allows, for the thread that will sleep.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void PreciseSleeper::Sleep(std::chrono::microseconds pause)
{
    // Absolute deadlines: an interrupted sleep resumes without adding to the pause.
    const timespec deadline = Add(Now(), static_cast<long>(pause.count()) * 1000);
    const timespec wake = Add(deadline, -SpinNanoseconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    while (Before(Now(), deadline)) {
    }
}
