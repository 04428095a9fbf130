#pragma once
// Decoded JPEG frames and their comparison with what the window shows.

#include "Files.h"
#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegImage.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

// The frame decoded at full size, as RGB rows.
inline QImage Decode(const std::vector<std::uint8_t>& frame)
{
    TJPEGImage image;
    auto bytes = frame;
    image.LoadFromStream(bytes);
    JpegDecoder decoder(image);
    QImage picture(decoder.Width(), decoder.Height(), QImage::Format_RGB888);
    while (decoder.NextRow() < decoder.Height()) {
        const int y = decoder.NextRow();
        const auto row = decoder.ReadRow();
        for (int x = 0; x < decoder.Width(); ++x) {
            const std::uint8_t* p = decoder.Components() == 3 ? &row[static_cast<std::size_t>(x) * 3] : &row[static_cast<std::size_t>(x)];
            picture.setPixel(x, y, decoder.Components() == 3 ? qRgb(p[0], p[1], p[2]) : qRgb(p[0], p[0], p[0]));
        }
    }
    return picture;
}

// The frame stretched by nearest neighbour over width x height, as the picture area shows it.
inline QImage Stretched(const QImage& picture, int width, int height)
{
    QImage stretched(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            stretched.setPixel(x, y, picture.pixel(static_cast<int>(std::int64_t{x} * picture.width() / width),
                                                   static_cast<int>(std::int64_t{y} * picture.height() / height)));
    return stretched;
}

// Largest difference of one colour channel between two pictures of the same size.
inline int LargestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

inline std::size_t CountFrameFiles(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().extension() == ".jpg" ? 1 : 0;
    return count;
}

// Every .jpg file in the folder, as bytes; equal files count once.
inline std::set<std::vector<std::uint8_t>> FramesIn(const std::filesystem::path& folder)
{
    std::set<std::vector<std::uint8_t>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".jpg")
            frames.insert(ReadBytes(entry.path()));
    return frames;
}
