#pragma once
// Pauses that last until the test lets them go: a frame held on its way, on the sending thread,
// for as long as the test looks at what the window does meanwhile. Let go one pause at a time
// (Grant), failing as an unreachable network would (Fail), or all from now on (Release).

#include "Sleeper.h"
#include "net/SocketError.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

class HeldPauses final : public Sleeper {
public:
    void Sleep(std::chrono::microseconds) override
    {
        std::unique_lock lock(mutex_);
        ++asked_;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return granted_ > 0 || failing_ || released_; });
        --waiting_;
        if (released_)
            return;
        if (std::exchange(failing_, false))
            throw ESocketError(10051, "Network is unreachable.");
        --granted_;
    }

    // Waits until a pause has been asked for, at most the time given.
    bool AwaitHeld(std::chrono::milliseconds within)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return asked_ > 0; });
    }
    // Whether a pause is being held now, with nothing granted to it yet.
    bool Held()
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0 && granted_ == 0 && !failing_;
    }

    // The next pause ends.
    void Grant() { Change([this] { ++granted_; }); }
    // The next pause fails.
    void Fail() { Change([this] { failing_ = true; }); }
    // From now on no pause waits.
    void Release() { Change([this] { released_ = true; }); }

private:
    template <typename F> void Change(F change)
    {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    int waiting_ = 0;
    int granted_ = 0;
    bool failing_ = false;
    bool released_ = false;
};
