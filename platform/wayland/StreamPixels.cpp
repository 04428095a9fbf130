#include "wayland/StreamPixels.h"

#include <cstring>

StreamPixelLayout LayoutOf(StreamPixelFormat format)
{
    switch (format) {
    case StreamPixelFormat::BGRx: return {4, 0, 1, 2, std::nullopt};
    case StreamPixelFormat::BGRA: return {4, 0, 1, 2, 3};
    case StreamPixelFormat::RGBx: return {4, 2, 1, 0, std::nullopt};
    case StreamPixelFormat::RGBA: return {4, 2, 1, 0, 3};
    case StreamPixelFormat::xRGB: return {4, 3, 2, 1, std::nullopt};
    case StreamPixelFormat::xBGR: return {4, 1, 2, 3, std::nullopt};
    case StreamPixelFormat::RGB: return {3, 2, 1, 0, std::nullopt};
    case StreamPixelFormat::BGR: return {3, 0, 1, 2, std::nullopt};
    case StreamPixelFormat::ARGB: return {4, 3, 2, 1, 0};
    case StreamPixelFormat::ABGR: return {4, 1, 2, 3, 0};
    }
    return {4, 0, 1, 2, std::nullopt};
}

void ConvertToBgrx(StreamPixelFormat format, const std::uint8_t* source, std::size_t sourceStride, int width,
                   int height, std::uint8_t* target, std::size_t targetStride)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (format == StreamPixelFormat::BGRx || format == StreamPixelFormat::BGRA) {
        // Already in place: the fourth byte is unused by the encoder, whatever it holds.
        for (int y = 0; y < height; ++y)
            std::memcpy(target + y * targetStride, source + y * sourceStride, rowBytes);
        return;
    }
    const StreamPixelLayout layout = LayoutOf(format);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * sourceStride;
        std::uint8_t* out = target + y * targetStride;
        for (int x = 0; x < width; ++x, in += layout.BytesPerPixel, out += 4) {
            out[0] = in[layout.Blue];
            out[1] = in[layout.Green];
            out[2] = in[layout.Red];
            out[3] = 0;
        }
    }
}

std::vector<std::uint32_t> PremultipliedArgb(StreamPixelFormat format, const std::uint8_t* source,
                                             std::size_t sourceStride, int width, int height)
{
    const StreamPixelLayout layout = LayoutOf(format);
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto premultiply = [](std::uint32_t channel, std::uint32_t alpha) { return (channel * alpha + 127) / 255; };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * sourceStride;
        for (int x = 0; x < width; ++x, in += layout.BytesPerPixel) {
            const std::uint32_t alpha = layout.Alpha ? in[*layout.Alpha] : 255;
            argb[static_cast<std::size_t>(y) * width + x] = alpha << 24 | premultiply(in[layout.Red], alpha) << 16 |
                                                            premultiply(in[layout.Green], alpha) << 8 |
                                                            premultiply(in[layout.Blue], alpha);
        }
    }
    return argb;
}
