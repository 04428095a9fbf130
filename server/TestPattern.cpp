/*
 * Computes each picture from its frame number and the fixed size alone, so the same number gives
 * the same pixels. NextFrame has Draw fill the one buffer pixels_, encodes it at once and moves
 * frame_ on by one. The next Draw overwrites that buffer, so a drawn bitmap has to be used before
 * then.
 */
#include "TestPattern.h"

#include "CaptureFrame.h"

#include <algorithm>
#include <array>

namespace {

struct Colour {
    std::uint8_t R, G, B;
};

constexpr std::array<Colour, 8> Bars{{{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                      {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {16, 16, 16}}};

} // namespace

TestPattern::TestPattern(int width, int height)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * CaptureBitmap::BytesPerPixel),
      encoder_(FrameQuality)
{
}

CaptureBitmap TestPattern::Draw(std::uint64_t frame)
{
    // At 640 wide a bar is 80 pixels; below 8 wide the lower bound of 1 keeps the bar lookup from
    // dividing by zero.
    const int barWidth = std::max(1, width_ / static_cast<int>(Bars.size()));
    const int shift = static_cast<int>(frame * 8 % static_cast<std::uint64_t>(width_));
    const int block = std::max(8, std::min(width_, height_) / 6);
    // The modulus is the number of positions at which the block fits: 640x480 gives a block of 80
    // and 561 positions, so frame 47 starts at 564 % 561 = 3.
    const int blockX = static_cast<int>(frame * 12 % static_cast<std::uint64_t>(width_ - block + 1));
    const int blockY = static_cast<int>(frame * 9 % static_cast<std::uint64_t>(height_ - block + 1));
    const int markSize = std::max(4, width_ / 40);
    const int markRowTop = height_ - 2 * markSize;

    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4;
        for (int x = 0; x < width_; ++x) {
            // A width that is no multiple of 8 leaves a remainder: at 645 wide, offset 644 gives
            // index 8, which the last modulus brings back to bar 0.
            Colour colour = Bars[static_cast<std::size_t>((x + shift) % width_ / barWidth) % Bars.size()];
            if (x >= blockX && x < blockX + block && y >= blockY && y < blockY + block)
                colour = {255, 255, 255};
            if (y >= markRowTop && y < markRowTop + markSize && x < 32 * 2 * markSize) {
                // Bit n of the frame number, lowest first: light for 1, dark for 0.
                const int bit = x / (2 * markSize);
                // Each bit takes two mark widths, the mark and then a gap where the picture shows
                // through; frame 5 has marks 0 and 2 light.
                const bool inMark = x % (2 * markSize) < markSize;
                if (inMark)
                    colour = (frame >> bit & 1) != 0 ? Colour{240, 240, 240} : Colour{0, 0, 0};
            }
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            pixel[0] = colour.B;
            pixel[1] = colour.G;
            pixel[2] = colour.R;
            pixel[3] = 0;
        }
    }
    return CaptureBitmap{width_, height_, static_cast<std::size_t>(width_) * 4, pixels_.data()};
}

std::vector<std::uint8_t> TestPattern::NextFrame()
{
    std::vector<std::uint8_t> stream;
    encoder_.Encode(Draw(frame_++), stream);
    return stream;
}

std::string TestPattern::Description() const
{
    return "test pattern " + std::to_string(width_) + "x" + std::to_string(height_);
}
