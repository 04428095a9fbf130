// Compositing of the pointer's premultiplied ARGB image over a frame.
#include "x11/CursorOverlay.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

constexpr int FrameWidth = 7;
constexpr int FrameHeight = 5;
constexpr std::size_t Stride = FrameWidth * 4 + 4;  // padded rows

struct Frame {
    std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(Stride * FrameHeight, 0);
    Frame()
    {
        for (int y = 0; y < FrameHeight; ++y)
            for (int x = 0; x < FrameWidth; ++x)
                Set(x, y, {100, 150, 200});
    }
    void Set(int x, int y, std::array<std::uint8_t, 3> bgr)
    {
        std::uint8_t* pixel = Bytes.data() + y * Stride + x * 4;
        pixel[0] = bgr[0];
        pixel[1] = bgr[1];
        pixel[2] = bgr[2];
        pixel[3] = 0;
    }
    std::array<std::uint8_t, 3> At(int x, int y) const
    {
        const std::uint8_t* pixel = Bytes.data() + y * Stride + x * 4;
        return {pixel[0], pixel[1], pixel[2]};
    }
    void Draw(const CursorImage& cursor) { DrawCursor(Bytes.data(), FrameWidth, FrameHeight, Stride, cursor); }
};

TEST(CursorOverlay, BlendsPremultipliedArgbOverTheFrame)
{
    // One row of four pixels: opaque white, half-transparent red (premultiplied), fully
    // transparent, and an additive glow (alpha 0 with colour).
    const std::array<std::uint32_t, 4> argb{0xffffffff, 0x80800000, 0x00000000, 0x00202020};
    Frame frame;
    frame.Draw(CursorImage{1, 2, 4, 1, argb.data()});

    EXPECT_EQ(frame.At(1, 2), (std::array<std::uint8_t, 3>{255, 255, 255}));
    // 0x80 + frame * (255 - 128) / 255, rounded: blue 100 -> 50, green 150 -> 75, red 128 + 100.
    EXPECT_EQ(frame.At(2, 2), (std::array<std::uint8_t, 3>{50, 75, 228}));
    EXPECT_EQ(frame.At(3, 2), (std::array<std::uint8_t, 3>{100, 150, 200}));
    EXPECT_EQ(frame.At(4, 2), (std::array<std::uint8_t, 3>{132, 182, 232}));
    EXPECT_EQ(frame.At(0, 2), (std::array<std::uint8_t, 3>{100, 150, 200}));
    EXPECT_EQ(frame.At(5, 2), (std::array<std::uint8_t, 3>{100, 150, 200}));
    // The unused fourth byte and the row padding stay as they were.
    for (int x = 0; x < FrameWidth; ++x)
        EXPECT_EQ(frame.Bytes[2 * Stride + x * 4 + 3], 0);
}

TEST(CursorOverlay, IsCutOffAtEveryEdgeOfTheFrame)
{
    // A 3x3 opaque cursor whose pixels say where they come from: value 10 * row + column.
    std::array<std::uint32_t, 9> argb{};
    for (int i = 0; i < 9; ++i)
        argb[i] = 0xff000000u | static_cast<std::uint32_t>(10 * (i / 3) + i % 3);

    struct Case {
        const char* name;
        int left, top;
    };
    const Case cases[] = {{"inside", 2, 1},        {"over the left edge", -2, 1},  {"over the top edge", 2, -1},
                          {"over the right edge", 5, 1}, {"over the bottom edge", 2, 3}, {"over a corner", 6, 4},
                          {"far outside", -100, 200},    {"beyond int range sums", 2147483000, 2147483000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        std::vector<std::uint8_t> guard(frame.Bytes);
        frame.Draw(CursorImage{c.left, c.top, 3, 3, argb.data()});
        for (int y = 0; y < FrameHeight; ++y)
            for (int x = 0; x < FrameWidth; ++x) {
                const int column = x - c.left;
                const int row = y - c.top;
                const bool covered = column >= 0 && column < 3 && row >= 0 && row < 3;
                const std::array<std::uint8_t, 3> expected =
                    covered ? std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(10 * row + column), 0, 0}
                            : std::array<std::uint8_t, 3>{100, 150, 200};
                EXPECT_EQ(frame.At(x, y), expected) << "at " << x << "," << y;
            }
        // Nothing written outside the pixels (the padding bytes of every row).
        for (int y = 0; y < FrameHeight; ++y)
            for (std::size_t i = FrameWidth * 4; i < Stride; ++i)
                EXPECT_EQ(frame.Bytes[y * Stride + i], guard[y * Stride + i]);
    }
}

} // namespace
