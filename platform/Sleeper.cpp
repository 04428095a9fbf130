#include "Sleeper.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

constexpr long NanosecondsPerSecond = 1'000'000'000;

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
    }
    return at;
}

} // namespace

PreciseSleeper::PreciseSleeper()
{
    // The default slack of 50 us lets the kernel wake this thread that much late on every pause;
    // 1 ns is the smallest it allows. It applies to the calling thread, the one that sleeps.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void PreciseSleeper::Sleep(std::chrono::microseconds pause)
{
    // An absolute deadline: a sleep interrupted by a signal resumes without adding to the pause.
    const timespec deadline = Add(Now(), static_cast<long>(pause.count()) * 1000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
