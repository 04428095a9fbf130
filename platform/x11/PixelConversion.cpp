#include "x11/PixelConversion.h"

#include <bit>
#include <stdexcept>
#include <string>

bool IsBgrx(const PixelLayout& layout)
{
    return layout.BitsPerPixel == 32 && !layout.MostSignificantByteFirst && layout.RedMask == 0xff0000 &&
           layout.GreenMask == 0x00ff00 && layout.BlueMask == 0x0000ff;
}

std::size_t ZPixmapStride(int width, int bitsPerPixel, int scanlinePad)
{
    const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel);
    const std::size_t pad = static_cast<std::size_t>(scanlinePad);
    return (bits + pad - 1) / pad * pad / 8;
}

PixelConverter::PixelConverter(const PixelLayout& layout)
    : bytesPerPixel_(layout.BitsPerPixel / 8), msbFirst_(layout.MostSignificantByteFirst),
      channels_{MakeChannel(layout.BlueMask), MakeChannel(layout.GreenMask), MakeChannel(layout.RedMask)}
{
    if (layout.BitsPerPixel != 8 && layout.BitsPerPixel != 16 && layout.BitsPerPixel != 24 && layout.BitsPerPixel != 32)
        throw std::invalid_argument("unsupported screen pixel size of " + std::to_string(layout.BitsPerPixel) + " bits");
}

PixelConverter::Channel PixelConverter::MakeChannel(std::uint32_t mask)
{
    Channel channel;
    if (mask == 0)
        return channel;  // a channel the visual lacks reads as 0
    channel.Shift = std::countr_zero(mask);
    channel.Mask = mask >> channel.Shift;
    const int bits = std::bit_width(channel.Mask);
    if (bits > 8) {
        channel.DropBits = bits - 8;
    } else {
        const std::uint32_t top = channel.Mask;
        channel.Expand.resize(top + 1);
        for (std::uint32_t value = 0; value <= top; ++value)
            channel.Expand[value] = static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    }
    return channel;
}

std::uint8_t PixelConverter::Channel::To8Bits(std::uint32_t pixel) const
{
    const std::uint32_t value = (pixel >> Shift) & Mask;
    if (!Expand.empty())
        return Expand[value];
    return static_cast<std::uint8_t>(value >> DropBits);
}

std::uint32_t PixelConverter::Read(const std::uint8_t* pixel) const
{
    std::uint32_t value = 0;
    if (msbFirst_) {
        for (int i = 0; i < bytesPerPixel_; ++i)
            value = (value << 8) | pixel[i];
    } else {
        for (int i = bytesPerPixel_ - 1; i >= 0; --i)
            value = (value << 8) | pixel[i];
    }
    return value;
}

void PixelConverter::Convert(const std::uint8_t* source, std::size_t sourceStride, int width, int height,
                             std::uint8_t* target, std::size_t targetStride) const
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source + static_cast<std::size_t>(y) * sourceStride;
        std::uint8_t* out = target + static_cast<std::size_t>(y) * targetStride;
        for (int x = 0; x < width; ++x, in += bytesPerPixel_, out += 4) {
            const std::uint32_t pixel = Read(in);
            out[0] = channels_[0].To8Bits(pixel);
            out[1] = channels_[1].To8Bits(pixel);
            out[2] = channels_[2].To8Bits(pixel);
            out[3] = 0;
        }
    }
}
