#pragma once
// One frame of the primary monitor, with the pointer drawn in, as one baseline JPEG file.

#include "CaptureBitmap.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ScreenSource;

// The JPEG quality of every frame, on libjpeg's scale of 0 to 100.
constexpr int FrameQuality = 20;

class FrameCapture {
public:
    // displayName: the X display to capture (nullptr: $DISPLAY). Nothing is opened yet, so the
    // program starts also where no display can be had; the first frame says so.
    explicit FrameCapture(const char* displayName = nullptr);
    ~FrameCapture();
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    // Grabs the primary monitor into bitmap (its pixels lent until the next call) and leaves
    // exactly one JPEG file of it in stream, which arrives empty. Throws EClientError: "Canvas
    // does not allow drawing" without a display or screen picture, "Out of system resources",
    // "Out of memory while expanding memory stream", or EJPEG.
    void CaptureFrame(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream);

private:
    std::optional<std::string> displayName_;
    std::unique_ptr<ScreenSource> source_;  // opened at the first frame, again after a failed grab
    JpegEncoder encoder_;
};
