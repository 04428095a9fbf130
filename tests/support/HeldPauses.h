#pragma once
// Pauses that last until the test lets them go: a frame held on its way, on the sending thread,
// for as long as the test looks at what the window does meanwhile.

#include "Sleeper.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class HeldPauses final : public Sleeper {
public:
    void Sleep(std::chrono::microseconds) override
    {
        std::unique_lock lock(mutex_);
        ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    // Waits until a pause is being held, at most the time given.
    bool AwaitHeld(std::chrono::milliseconds within)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return asked_ > 0; });
    }

    // From now on no pause waits.
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool released_ = false;
};
