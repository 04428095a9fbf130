#pragma once
// What the client sends for a screen: the project's encoder, at the client's quality, run on a
// screenshot laid out as a capture is (blue, green, red, unused).

#include "CaptureBitmap.h"
#include "CaptureFrame.h"
#include "jpeg/JpegEncoder.h"

#include <QImage>

#include <bit>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> EncodedLikeTheClient(const QImage& screenshot)
{
    // 0xffRRGGBB words: in memory B, G, R, X.
    static_assert(std::endian::native == std::endian::little);
    const QImage pixels = screenshot.convertToFormat(QImage::Format_RGB32);
    CaptureBitmap bitmap;
    bitmap.Width = pixels.width();
    bitmap.Height = pixels.height();
    bitmap.Stride = static_cast<std::size_t>(pixels.bytesPerLine());
    bitmap.Pixels = pixels.constBits();
    std::vector<std::uint8_t> stream;
    JpegEncoder(FrameQuality).Encode(bitmap, stream);
    return stream;
}
