#pragma once
// A JPEG file of one colour, made by the program's own encoder, for tests that send or show frames.

#include "CaptureBitmap.h"
#include "jpeg/JpegEncoder.h"

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> SolidJpeg(int width, int height, std::uint8_t red, std::uint8_t green,
                                           std::uint8_t blue)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = blue;
        pixels[i + 1] = green;
        pixels[i + 2] = red;
    }
    const CaptureBitmap bitmap{width, height, static_cast<std::size_t>(width) * 4, pixels.data()};
    std::vector<std::uint8_t> jpeg;
    JpegEncoder(90).Encode(bitmap, jpeg);
    return jpeg;
}
