#pragma once
// A tick's frame source of a test's own making: what each capture leaves, and what letting the
// screen go does.

#include "CaptureFrame.h"

#include <functional>
#include <utility>

class StandInCapture : public CaptureSource {
public:
    using Capture = std::function<bool(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream)>;

    explicit StandInCapture(Capture capture, std::function<void()> end = {})
        : capture_(std::move(capture)), end_(std::move(end))
    {
    }
    bool CaptureFrame(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream) override
    {
        return capture_(bitmap, stream);
    }
    void EndCapture() override
    {
        if (end_)
            end_();
    }

private:
    Capture capture_;
    std::function<void()> end_;
};
