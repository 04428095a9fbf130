#pragma once
// The pictures the tests, the benchmarks and the fuzzers' seeds are made of, in one place.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SamplePicture {
    int Width = 0;
    int Height = 0;
    int Components = 3; // 3: R, G, B; 1: gray
    std::vector<std::uint8_t> Pixels;

    const std::uint8_t* Pixel(int x, int y) const
    {
        return Pixels.data() + (static_cast<std::size_t>(y) * Width + x) * Components;
    }
};

// Gradients with noise on top, so neighbouring rows and columns differ after compression and a
// wrong row or column shows up in a comparison.
SamplePicture MakeNoisyPicture(int width, int height, int components);

// Flat backgrounds, windows with title bars, lines of text-like marks and a gradient: what a
// desktop frame looks like to the codec. Another variant moves the windows and rewrites the text,
// for a screen that keeps changing.
SamplePicture MakeDesktopPicture(int width, int height, int variant = 0);
