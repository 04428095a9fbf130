#pragma once
// The time a picture was drawn, written into its top left corner as 40 black or white cells of
// 16x16 pixels (the value's bits, lowest first) and 40 more of their complement, so that it
// survives JPEG at a low quality and a misread is seen as one. Pixels are 32-bit B,G,R,X.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace picture_stamp {

inline constexpr int Bits = 40;
inline constexpr int Cell = 16;
inline constexpr int Width = 2 * Bits * Cell;  // pixels along the top edge it covers
inline constexpr int Height = Cell;

// Milliseconds of the monotonic clock (steady_clock, CLOCK_MONOTONIC) that every process of the
// machine shares.
inline std::uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline void Write(std::uint8_t* pixels, std::size_t stride, std::uint64_t value)
{
    for (int cell = 0; cell < 2 * Bits; ++cell) {
        const bool bit = ((value >> (cell % Bits)) & 1) != (cell >= Bits);
        const std::uint8_t level = bit ? 255 : 0;
        for (int y = 0; y < Cell; ++y) {
            std::uint8_t* row = pixels + y * stride + static_cast<std::size_t>(cell) * Cell * 4;
            for (int x = 0; x < Cell * 4; ++x)
                row[x] = level;
        }
    }
}

// The stamp in a picture at least Width x Height; none when its two halves disagree.
inline std::optional<std::uint64_t> Read(const std::uint8_t* pixels, std::size_t stride)
{
    std::uint64_t value = 0;
    std::uint64_t complement = 0;
    for (int cell = 0; cell < 2 * Bits; ++cell) {
        int sum = 0;  // the green of the cell's middle 4x4 pixels
        for (int y = Cell / 2 - 2; y < Cell / 2 + 2; ++y)
            for (int x = Cell / 2 - 2; x < Cell / 2 + 2; ++x)
                sum += pixels[y * stride + (static_cast<std::size_t>(cell) * Cell + x) * 4 + 1];
        const std::uint64_t bit = sum > 16 * 128 ? 1 : 0;
        (cell < Bits ? value : complement) |= bit << (cell % Bits);
    }
    if ((value ^ complement) != (std::uint64_t{1} << Bits) - 1)
        return std::nullopt;
    return value;
}

} // namespace picture_stamp
