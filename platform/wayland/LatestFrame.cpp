#include "wayland/LatestFrame.h"

#include "Errors.h"

#include <algorithm>
#include <new>

const void* LatestFrame::Hold(const StreamBuffer& buffer)
{
    std::lock_guard lock(mutex_);
    const void* previous = held_.Handle;
    if (previous != nullptr && previous == borrowed_) {
        superseded_ = previous;  // back once it has been read
        previous = nullptr;
    }
    held_ = buffer;
    heldCopied_ = false;
    return previous;
}

void LatestFrame::Forget(const void* handle)
{
    std::unique_lock lock(mutex_);
    // The stream unmaps it after this: not while it is being read.
    given_back_.wait(lock, [&] { return borrowed_ != handle; });
    if (held_.Handle == handle) {
        held_ = StreamBuffer{};
        heldCopied_ = true;
    }
    if (superseded_ == handle)
        superseded_ = nullptr;
    std::erase(returned_, handle);
}

const void* LatestFrame::TakeReturned()
{
    std::lock_guard lock(mutex_);
    if (returned_.empty())
        return nullptr;
    const void* handle = returned_.back();
    returned_.pop_back();
    return handle;
}

std::optional<StreamBuffer> LatestFrame::Borrow()
{
    std::lock_guard lock(mutex_);
    if (held_.Handle == nullptr || (held_.Format != StreamPixelFormat::BGRx && held_.Format != StreamPixelFormat::BGRA))
        return std::nullopt;
    borrowed_ = held_.Handle;
    heldCopied_ = true;
    return held_;
}

bool LatestFrame::GiveBack()
{
    bool returned = false;
    {
        std::lock_guard lock(mutex_);
        borrowed_ = nullptr;
        if (superseded_ != nullptr) {
            returned_.push_back(superseded_);
            superseded_ = nullptr;
        }
        returned = !returned_.empty();
    }
    given_back_.notify_all();
    return returned;
}

bool LatestFrame::CopyNewest(StreamPicture& picture)
{
    std::lock_guard lock(mutex_);
    if (held_.Handle == nullptr || (heldCopied_ && !picture.Pixels.empty()))
        return false;
    const std::size_t stride = static_cast<std::size_t>(held_.Width) * 4;
    try {
        picture.Pixels.resize(stride * static_cast<std::size_t>(held_.Height));
    } catch (const std::bad_alloc&) {
        throw EClientError("Out of system resources");
    }
    picture.Width = held_.Width;
    picture.Height = held_.Height;
    picture.Stride = stride;
    ConvertToBgrx(held_.Format, held_.Pixels, held_.Stride, held_.Width, held_.Height, picture.Pixels.data(), stride);
    heldCopied_ = true;
    return true;
}
