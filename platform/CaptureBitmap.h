#pragma once
// The pixels of one screen capture.

#include <cstddef>
#include <cstdint>

// Height rows of Width pixels, four bytes each in the order blue, green, red, unused (the byte order
// an X server with a 24-bit TrueColor root delivers), Stride bytes from the start of one row to the
// next. The bitmap does not own its pixels: whoever filled it does. A ScreenSource lends its own
// buffer, valid until its next Grab or its destruction, so that a frame costs no copy and no fresh
// memory (the first touch of a new 8 MiB buffer costs more than the whole grab and encode).
struct CaptureBitmap {
    static constexpr int BytesPerPixel = 4;

    int Width = 0;
    int Height = 0;
    std::size_t Stride = 0;
    const std::uint8_t* Pixels = nullptr;
};
