/*
 * Draws the test pictures from integer arithmetic and a hash of the coordinates, with no random
 * generator and no stored state, so the same arguments give the same bytes. The noisy picture is
 * written in one pass in memory order. The desktop picture is painted back to front through
 * FillRect, so a later rectangle covers an earlier one and the order of the calls decides what
 * stays visible.
 */
#include "TestPictures.h"

#include <algorithm>

namespace {

// Works in unsigned arithmetic because the products are meant to wrap, which signed integers must
// not do.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Clips to the picture, so callers may pass rectangles that hang over an edge. Assumes three bytes
// a pixel, so a gray picture must not come here.
void FillRect(SamplePicture& picture, int left, int top, int width, int height, std::uint8_t r,
              std::uint8_t g, std::uint8_t b)
{
    for (int y = std::max(top, 0); y < std::min(top + height, picture.Height); ++y)
        for (int x = std::max(left, 0); x < std::min(left + width, picture.Width); ++x) {
            std::uint8_t* p = picture.Pixels.data() + (static_cast<std::size_t>(y) * picture.Width + x) * 3;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
}

} // namespace

SamplePicture MakeNoisyPicture(int width, int height, int components)
{
    SamplePicture picture{width, height, components,
                          std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * components)};
    std::uint8_t* p = picture.Pixels.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t noise = Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            // The ramps leave room for the noise, so no sum wraps in a byte: gray reaches at most
            // 159 + 59 + 31 = 249, red and green 199 + 55 = 254.
            if (components == 1) {
                *p++ = static_cast<std::uint8_t>((x * 160 / width + y * 60 / height) + (noise & 31));
            } else {
                *p++ = static_cast<std::uint8_t>(x * 200 / width + (noise & 55));
                *p++ = static_cast<std::uint8_t>(y * 200 / height + ((noise >> 8) & 55));
                *p++ = static_cast<std::uint8_t>((noise >> 16) & 0xFF);
            }
        }
    return picture;
}

SamplePicture MakeDesktopPicture(int width, int height, int variant)
{
    SamplePicture picture{width, height, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) // wallpaper: a vertical gradient
        FillRect(picture, 0, y, width, 1, static_cast<std::uint8_t>(30 + y * 60 / height),
                 static_cast<std::uint8_t>(70 + y * 50 / height), static_cast<std::uint8_t>(120 + y * 80 / height));
    FillRect(picture, 0, height - 40, width, 40, 40, 40, 48); // task bar
    // Positions on a 1920x1080 screen, scaled to the picture's size.
    const int windows[][4] = {{80, 60, 900, 640}, {700, 240, 1000, 700}, {1300, 100, 560, 420}};
    // Variant 1 shifts by 173 and 61, variant 3 by 519 % 400 = 119 and 183.
    const int shiftX = variant * 173 % 400, shiftY = variant * 61 % 200;
    for (const auto& w : windows) {
        const int left = (w[0] + shiftX) * width / 1920, top = (w[1] + shiftY) * height / 1080;
        const int ww = w[2] * width / 1920, wh = w[3] * height / 1080;
        FillRect(picture, left - 1, top - 1, ww + 2, wh + 2, 90, 90, 90);
        FillRect(picture, left, top, ww, wh, 250, 250, 250);
        FillRect(picture, left, top, ww, 28, 52, 101, 164); // title bar
        for (int line = 0; top + 40 + line * 18 + 12 < top + wh; ++line) // text: runs of glyph-like marks
            for (int x = left + 12; x < left + ww - 12; x += 7) {
                const std::uint32_t h = Hash(static_cast<std::uint32_t>(x + variant * 7919),
                                             static_cast<std::uint32_t>(line + top));
                // The loop adds its own 7 as well, so a gap spans two cells.
                if ((h & 7) == 0)
                    x += 7; // a space between words
                else
                    FillRect(picture, x, top + 40 + line * 18 + static_cast<int>(h >> 29), 5,
                             12 - static_cast<int>(h >> 29), 20, 20, 20);
            }
    }
    return picture;
}
