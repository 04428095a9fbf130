#pragma once
// Hands what one thread gathers over to another that takes it on its own time. A post changes
// the contents under the lock: a newer value replaces the one not yet taken, or joins what has
// gathered. The taker is woken once when the mailbox turns non-empty, not once a post, and then
// takes everything gathered since its last take in one go, so a slow taker neither falls behind
// nor is flooded with wake-ups.

#include <functional>
#include <mutex>
#include <utility>

template <typename T>
class Mailbox {
public:
    // wake is called on the posting thread, outside the lock, by the first post after a Take
    // (or the first ever); the taker should then Take. It may Take at once, from within wake.
    // A taker waiting on a WakeUpEvent drains it before it takes, never after: a wake-up signalled
    // between the take and the drain would be lost.
    explicit Mailbox(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Applies change(T&) to the contents. A change that throws wakes nobody; the next post will.
    template <typename Change>
    void Post(Change&& change)
    {
        {
            std::lock_guard lock(mutex_);
            std::forward<Change>(change)(contents_);
            if (std::exchange(posted_, true))
                return; // the taker has been woken and not taken yet
        }
        wake_();
    }

    // Everything posted since the last Take; the mailbox holds T{} afterwards.
    T Take()
    {
        std::lock_guard lock(mutex_);
        posted_ = false;
        return std::exchange(contents_, T{});
    }

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    T contents_{};
    bool posted_ = false;
};
