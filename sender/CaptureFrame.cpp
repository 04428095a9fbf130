#include "CaptureFrame.h"

#include "x11/ScreenSource.h"

FrameCapture::FrameCapture(const char* displayName)
    : displayName_(displayName != nullptr ? std::optional<std::string>(displayName) : std::nullopt),
      encoder_(FrameQuality)
{
}

FrameCapture::~FrameCapture() = default;

void FrameCapture::CaptureFrame(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream)
{
    bitmap = CaptureBitmap{};
    if (!source_)
        source_ = std::make_unique<ScreenSource>(displayName_ ? displayName_->c_str() : nullptr);
    try {
        source_->Grab(bitmap);
    } catch (...) {
        // A connection that failed once is not trusted again: the next frame connects anew,
        // so a display that comes back is used again.
        source_.reset();
        bitmap = CaptureBitmap{};
        throw;
    }
    encoder_.Encode(bitmap, stream);
}
