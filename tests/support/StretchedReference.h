#pragma once
// What the picture area must show for a frame: libjpeg's own full float decode of it, stretched
// to 800x600 by dropping or repeating whole rows and columns; for the tests that read the area
// back from a grab, the window's store or the screen.

#include "ReferenceJpeg.h"

#include <QImage>
#include <QPoint>
#include <QRgb>

#include <cstdint>
#include <span>

class StretchedReference {
public:
    static constexpr int Width = 800;
    static constexpr int Height = 600;

    explicit StretchedReference(std::span<const std::uint8_t> jpeg) : decoded_(DecodeReference(jpeg)) {}

    QRgb Pixel(int x, int y) const
    {
        const std::uint8_t* p = decoded_.Pixel(x * decoded_.Width / Width, y * decoded_.Height / Height);
        return decoded_.Components == 1 ? qRgb(p[0], p[0], p[0]) : qRgb(p[0], p[1], p[2]);
    }

    // How many of the 800x600 pixels of picture from at on differ from it, alpha aside.
    int DifferingPixels(const QImage& picture, QPoint at = {}) const
    {
        int count = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                count += ((picture.pixel(at + QPoint(x, y)) ^ Pixel(x, y)) & 0xFFFFFFu) != 0;
        return count;
    }

private:
    SamplePicture decoded_;
};
