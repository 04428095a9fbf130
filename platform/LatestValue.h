#pragma once
// The newest value of something one thread changes and another reads: a reader always gets a
// whole value, the latest one published before its read.

#include <mutex>
#include <utility>

template <typename T>
class LatestValue {
public:
    void Publish(T value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    T Read() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
