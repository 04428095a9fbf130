#pragma once
// A moving test pattern: colour bars that scroll sideways, a white block that travels along a
// diagonal and a row of marks that counts the frames in binary, so every frame differs from the
// one before and motion is easy to see.

#include "CaptureBitmap.h"
#include "FrameSource.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <vector>

class TestPattern final : public FrameSource {
public:
    TestPattern(int width, int height);

    std::vector<std::uint8_t> NextFrame() override;
    std::string Description() const override;

    // The pixels of frame number `frame`, as the screen capture delivers them (B, G, R, X).
    CaptureBitmap Draw(std::uint64_t frame);

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    JpegEncoder encoder_;
    std::uint64_t frame_ = 0;
};
