#include "FrameMailbox.h"

FrameMailbox::FrameMailbox(std::function<void()> wake) : wake_(std::move(wake)) {}

void FrameMailbox::FrameComplete(const PeerAddress& from, std::span<const std::uint8_t> frame)
{
    std::unique_lock lock(mutex_);
    contents_.frames[from].assign(frame.begin(), frame.end());
    WakeIfFirst(lock);
}

void FrameMailbox::StatusChanged(ReceptionStatus status)
{
    std::unique_lock lock(mutex_);
    contents_.status = std::move(status);
    WakeIfFirst(lock);
}

FrameMailbox::Contents FrameMailbox::Take()
{
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    return std::exchange(contents_, {});
}

void FrameMailbox::WakeIfFirst(std::unique_lock<std::mutex>& lock)
{
    if (wakePending_)
        return;
    wakePending_ = true;
    lock.unlock(); // the receiver may Take at once
    wake_();
}
