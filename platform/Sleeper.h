#pragma once
// Pauses of the sending side, behind an interface so tests can record what was asked.

#include <chrono>

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::microseconds pause) = 0;
};

// Sleeps for the pause and as little more as the machine allows: the kernel wakes a sleeper
// late by its timer slack plus the wake-up latency (about 0.1 ms here), which on 10 ms pauses
// adds 1 % to every frame, so the last stretch is waited out on the clock instead.
class PreciseSleeper final : public Sleeper {
public:
    PreciseSleeper();
    void Sleep(std::chrono::microseconds pause) override;
};
