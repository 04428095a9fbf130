#pragma once
// One frame of the primary monitor, with the pointer drawn in, as one baseline JPEG file.

#include "CaptureBitmap.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PictureSource;

// The JPEG quality of every frame, on libjpeg's scale of 0 to 100.
constexpr int FrameQuality = 20;

// What a tick takes its frame from, and what Stop lets go: one object, so the two cannot
// disagree. The program's is FrameCapture of the session's screen.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Leaves one JPEG file in stream, which arrives empty; false, stream empty, when the screen
    // has no picture to give yet.
    virtual bool CaptureFrame(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream) = 0;
    // Lets the screen go (a portal's grant ends); the next frame opens it anew.
    virtual void EndCapture() = 0;
};

class FrameCapture : public CaptureSource {
public:
    using OpenSource = std::function<std::unique_ptr<PictureSource>()>;

    // The screen of this session, as the platform chooses it (SessionScreens). Nothing is opened
    // yet, so the program starts also where no screen can be had; the first frame says so.
    FrameCapture();
    // The source open makes, at the first frame and again after it ended.
    explicit FrameCapture(OpenSource open);
    ~FrameCapture() override;
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    // Grabs the primary monitor into bitmap (its pixels lent until the next call) and leaves
    // exactly one JPEG file of it in stream, which arrives empty. A picture encoded straight from
    // a screen-cast stream's buffer goes back to the stream once encoded, leaving bitmap empty.
    // Returns false, stream empty, when the screen has no picture to give yet (the desktop has
    // not granted it, or its stream has sent no frame). Throws EClientError: "Canvas does not allow drawing" without a display
    // or screen picture, the portal's or stream's failure, "Out of system resources", "Out of
    // memory while expanding memory stream", or EJPEG.
    bool CaptureFrame(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream) override;

    void EndCapture() override;

private:
    OpenSource open_;
    std::unique_ptr<PictureSource> source_;
    JpegEncoder encoder_;
};
