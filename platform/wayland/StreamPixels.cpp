#include "wayland/StreamPixels.h"

#include <spa/param/video/raw.h>

#include <cstring>
#include <iterator>

namespace {

struct StreamPixelFacts {
    StreamPixelFormat Format;
    std::uint32_t SpaVideoFormat;
    StreamPixelLayout Layout;
    bool Offered;
};

// In the enum's order; the offered ones in the order of preference.
constexpr StreamPixelFacts Facts[] = {
    {StreamPixelFormat::BGRx, SPA_VIDEO_FORMAT_BGRx, {4, 0, 1, 2, std::nullopt}, true},
    {StreamPixelFormat::BGRA, SPA_VIDEO_FORMAT_BGRA, {4, 0, 1, 2, 3}, true},
    {StreamPixelFormat::RGBx, SPA_VIDEO_FORMAT_RGBx, {4, 2, 1, 0, std::nullopt}, true},
    {StreamPixelFormat::RGBA, SPA_VIDEO_FORMAT_RGBA, {4, 2, 1, 0, 3}, true},
    {StreamPixelFormat::xRGB, SPA_VIDEO_FORMAT_xRGB, {4, 3, 2, 1, std::nullopt}, true},
    {StreamPixelFormat::xBGR, SPA_VIDEO_FORMAT_xBGR, {4, 1, 2, 3, std::nullopt}, true},
    {StreamPixelFormat::RGB, SPA_VIDEO_FORMAT_RGB, {3, 2, 1, 0, std::nullopt}, true},
    {StreamPixelFormat::BGR, SPA_VIDEO_FORMAT_BGR, {3, 0, 1, 2, std::nullopt}, true},
    {StreamPixelFormat::ARGB, SPA_VIDEO_FORMAT_ARGB, {4, 3, 2, 1, 0}, false},
    {StreamPixelFormat::ABGR, SPA_VIDEO_FORMAT_ABGR, {4, 1, 2, 3, 0}, false},
};

constexpr bool InEnumOrder()
{
    for (std::size_t i = 0; i < std::size(Facts); ++i)
        if (static_cast<std::size_t>(Facts[i].Format) != i)
            return false;
    return std::size(Facts) == static_cast<std::size_t>(StreamPixelFormat::ABGR) + 1;
}
static_assert(InEnumOrder(), "one row per format, in the enum's order");

const StreamPixelFacts& FactsOf(StreamPixelFormat format)
{
    return Facts[static_cast<std::size_t>(format)];
}

} // namespace

StreamPixelLayout LayoutOf(StreamPixelFormat format)
{
    return FactsOf(format).Layout;
}

std::uint32_t SpaVideoFormatOf(StreamPixelFormat format)
{
    return FactsOf(format).SpaVideoFormat;
}

std::optional<StreamPixelFormat> FormatOfSpaVideo(std::uint32_t spaVideoFormat)
{
    for (const StreamPixelFacts& facts : Facts)
        if (facts.SpaVideoFormat == spaVideoFormat)
            return facts.Format;
    return std::nullopt;
}

std::vector<StreamPixelFormat> OfferedStreamFormats()
{
    std::vector<StreamPixelFormat> offered;
    for (const StreamPixelFacts& facts : Facts)
        if (facts.Offered)
            offered.push_back(facts.Format);
    return offered;
}

bool InCaptureLayout(StreamPixelFormat format)
{
    const StreamPixelLayout& layout = FactsOf(format).Layout;
    return layout.BytesPerPixel == 4 && layout.Blue == 0 && layout.Green == 1 && layout.Red == 2;
}

void ConvertToBgrx(StreamPixelFormat format, const std::uint8_t* source, std::size_t sourceStride, int width,
                   int height, std::uint8_t* target, std::size_t targetStride)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (InCaptureLayout(format)) {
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
