#pragma once
// Pauses of the sending side, behind an interface so tests can record what was asked.

#include <chrono>

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::microseconds pause) = 0;
};

// Sleeps for the pause on the monotonic clock with the smallest timer slack, so a pause ends
// within the kernel's wake-up latency of its deadline without spinning on the processor.
class PreciseSleeper final : public Sleeper {
public:
    PreciseSleeper();
    void Sleep(std::chrono::microseconds pause) override;
};
