#pragma once
// Pauses of the sending side, behind an interface so tests can record what was asked.

#include <array>
#include <chrono>
#include <cstddef>

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::microseconds pause) = 0;
};

// How early to ask the kernel to wake a sleeper so that it wakes at its deadline: the smallest of
// the last few wake-up latencies seen, so a latency that comes back keeps being absorbed and one
// late outlier is not taken as the rule. Pure arithmetic, without a clock.
class WakeUpLead {
public:
    static constexpr std::size_t Remembered = 8;
    static constexpr std::chrono::nanoseconds Largest{std::chrono::microseconds(500)};

    // The lead for the next sleep, at most Largest; zero until a latency was seen.
    std::chrono::nanoseconds Lead() const noexcept;
    // How late the kernel woke the sleeper after the moment it was asked for.
    void Observe(std::chrono::nanoseconds latency) noexcept;

private:
    std::array<std::chrono::nanoseconds, Remembered> latencies_{};
    std::size_t seen_ = 0;
};

// Sleeps for the pause on the monotonic clock with the smallest timer slack. The kernel is asked
// to wake it the learned latency early, and the few microseconds a wake-up comes too soon are
// waited out on the clock, so a pause never ends before its deadline and rarely much after it,
// without spinning for the whole latency on every pause.
class PreciseSleeper final : public Sleeper {
public:
    void Sleep(std::chrono::microseconds pause) override;

private:
    WakeUpLead lead_;
};
