#include "wayland/LatestFrame.h"

#include "Errors.h"

#include <new>

const void* LatestFrame::Hold(const StreamBuffer& buffer)
{
    std::lock_guard lock(mutex_);
    const void* previous = held_.Handle;
    held_ = buffer;
    heldCopied_ = false;
    return previous;
}

void LatestFrame::Forget(const void* handle)
{
    std::lock_guard lock(mutex_);
    if (held_.Handle == handle) {
        held_ = StreamBuffer{};
        heldCopied_ = true;
    }
}

void LatestFrame::PublishCursor(const StreamCursor& cursor)
{
    std::lock_guard lock(mutex_);
    cursor_ = cursor;
}

bool LatestFrame::CopyNewest(StreamPicture& picture)
{
    std::lock_guard lock(mutex_);
    if (heldCopied_)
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

StreamCursor LatestFrame::Cursor() const
{
    std::lock_guard lock(mutex_);
    return cursor_;
}
