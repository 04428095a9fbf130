#include "x11/CursorOverlay.h"

#include <algorithm>

namespace {

// Premultiplied "over": the cursor's channel plus what shows through of the frame's.
std::uint8_t Over(std::uint32_t cursorChannel, std::uint32_t frameChannel, std::uint32_t alpha)
{
    std::uint32_t value = cursorChannel + (frameChannel * (255 - alpha) + 127) / 255;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255));
}

} // namespace

void DrawCursor(std::uint8_t* pixels, int width, int height, std::size_t stride, const CursorImage& cursor)
{
    const int left = std::max(cursor.Left, 0);
    const int top = std::max(cursor.Top, 0);
    // In 64 bits: a cursor far off the frame must not overflow the sum.
    const int right = static_cast<int>(std::min<long long>(static_cast<long long>(cursor.Left) + cursor.Width, width));
    const int bottom = static_cast<int>(std::min<long long>(static_cast<long long>(cursor.Top) + cursor.Height, height));
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* source = cursor.Argb + static_cast<std::size_t>(y - cursor.Top) * cursor.Width;
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = left; x < right; ++x) {
            const std::uint32_t argb = source[x - cursor.Left];
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0 && (argb & 0xffffff) == 0)
                continue;
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            pixel[0] = Over(argb & 0xff, pixel[0], alpha);
            pixel[1] = Over((argb >> 8) & 0xff, pixel[1], alpha);
            pixel[2] = Over((argb >> 16) & 0xff, pixel[2], alpha);
        }
    }
}
