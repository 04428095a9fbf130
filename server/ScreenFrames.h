#pragma once
// Frames of this machine's screen (the session's, X11 or Wayland), captured and encoded as the
// client does it.

#include "CaptureBitmap.h"
#include "CaptureFrame.h"
#include "FrameSource.h"

class ScreenFrames final : public FrameSource {
public:
    std::vector<std::uint8_t> NextFrame() override;
    std::string Description() const override;

private:
    FrameCapture capture_;
    CaptureBitmap bitmap_;
};
