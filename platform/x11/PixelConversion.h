#pragma once
// Private to the screen source: turns a TrueColor ZPixmap of any depth into B,G,R,X pixels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// How a ZPixmap image of the screen lays out one pixel.
struct PixelLayout {
    int BitsPerPixel = 32;  // 8, 16, 24 or 32
    bool MostSignificantByteFirst = false;
    std::uint32_t RedMask = 0xff0000;
    std::uint32_t GreenMask = 0x00ff00;
    std::uint32_t BlueMask = 0x0000ff;
};

// True when the image bytes are already B,G,R,X and need no conversion.
bool IsBgrx(const PixelLayout& layout);

// Bytes from one row of a ZPixmap image to the next (rows padded to scanlinePad bits).
std::size_t ZPixmapStride(int width, int bitsPerPixel, int scanlinePad);

class PixelConverter {
public:
    // Throws std::invalid_argument for a pixel size it cannot read.
    explicit PixelConverter(const PixelLayout& layout);

    // Converts width x height pixels; each channel is scaled to 8 bits.
    void Convert(const std::uint8_t* source, std::size_t sourceStride, int width, int height,
                 std::uint8_t* target, std::size_t targetStride) const;

private:
    struct Channel {
        int Shift = 0;
        std::uint32_t Mask = 0;  // the channel's bits after the shift
        int DropBits = 0;        // for channels wider than 8 bits
        std::vector<std::uint8_t> Expand;  // for channels of at most 8 bits: value -> 0..255
        std::uint8_t To8Bits(std::uint32_t pixel) const;
    };
    static Channel MakeChannel(std::uint32_t mask);
    std::uint32_t Read(const std::uint8_t* pixel) const;

    int bytesPerPixel_;
    bool msbFirst_;
    std::array<Channel, 3> channels_;  // blue, green, red
};
