#include "CaptureFrame.h"

#include "PictureSource.h"
#include "SessionScreen.h"

FrameCapture::FrameCapture() : FrameCapture(SessionScreens()) {}

FrameCapture::FrameCapture(OpenSource open) : open_(std::move(open)), encoder_(FrameQuality) {}

FrameCapture::~FrameCapture() = default;

bool FrameCapture::CaptureFrame(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream)
{
    bitmap = CaptureBitmap{};
    if (!source_)
        source_ = open_();
    bool grabbed = false;
    try {
        grabbed = source_->Grab(bitmap);
    } catch (...) {
        // A display connection that failed once is not trusted again: the next frame connects
        // anew, so a display that comes back is used again. A portal's answer stands until the
        // capture ends.
        if (source_->ReopenAfterFailure())
            source_.reset();
        bitmap = CaptureBitmap{};
        throw;
    }
    if (!grabbed)
        return false;
    // The stream's buffer goes back to it however the encoding ends.
    struct GiveBackAtEnd {
        PictureSource& source;
        CaptureBitmap& bitmap;
        ~GiveBackAtEnd() { source.GiveBack(bitmap); }
    } giveBack{*source_, bitmap};
    encoder_.Encode(bitmap, stream);
    return true;
}

void FrameCapture::EndCapture()
{
    source_.reset();
}
