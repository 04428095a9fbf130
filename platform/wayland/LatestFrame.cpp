#include "wayland/LatestFrame.h"

#include "Errors.h"

#include <algorithm>
#include <new>

namespace {

// Converts buffer into picture, made to fit.
void CopyInto(const StreamBuffer& buffer, StreamPicture& picture)
{
    const std::size_t stride = static_cast<std::size_t>(buffer.Width) * 4;
    // resize leaves the vector as it was when it throws, and the sizes are set after it, so a
    // failed allocation leaves picture whole.
    try {
        picture.Pixels.resize(stride * static_cast<std::size_t>(buffer.Height));
    } catch (const std::bad_alloc&) {
        throw EClientError("Out of system resources");
    }
    picture.Width = buffer.Width;
    picture.Height = buffer.Height;
    picture.Stride = stride;
    ConvertToBgrx(buffer.Format, buffer.Pixels, buffer.Stride, buffer.Width, buffer.Height, picture.Pixels.data(),
                  stride);
}

} // namespace

void LatestFrame::Added()
{
    std::lock_guard lock(mutex_);
    ++buffers_;
}

std::array<const void*, 2> LatestFrame::Hold(const StreamBuffer& buffer)
{
    std::lock_guard lock(mutex_);
    ++pictures_;
    const void* previous = held_.Handle;
    if (previous != nullptr && previous == borrowed_) {
        superseded_ = previous;  // back once it has been read
        previous = nullptr;
    }
    heldCopied_ = false;
    const std::size_t keptBesides = (superseded_ != nullptr ? 1 : 0) + returned_.size();
    if (keptBesides + 1 < buffers_) {
        held_ = buffer;
        return {previous, nullptr};
    }
    try {
        CopyInto(buffer, copied_);
    } catch (const EClientError&) {
        held_ = StreamBuffer{};  // no picture rather than a stream with no buffer to fill
        heldCopied_ = true;
        return {previous, buffer.Handle};
    }
    held_ = StreamBuffer{nullptr, copied_.Pixels.data(), copied_.Stride, copied_.Width, copied_.Height,
                         StreamPixelFormat::BGRx};
    return {previous, buffer.Handle};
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
    if (buffers_ > 0)
        --buffers_;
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
    if (held_.Handle == nullptr || !InCaptureLayout(held_.Format))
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
    // An emptied picture is filled even if the newest was lent or copied before.
    if (held_.Pixels == nullptr || (heldCopied_ && !picture.Pixels.empty()))
        return false;
    CopyInto(held_, picture);
    heldCopied_ = true;
    return true;
}

std::uint64_t LatestFrame::Pictures() const
{
    std::lock_guard lock(mutex_);
    return pictures_;
}
