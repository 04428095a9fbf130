/*
 * Builds 32-bit test bitmaps, either noise or a drawn desktop, and encodes such a bitmap with the
 * reference codec for comparison. Pixels are stored blue, green, red and a fourth byte, while the
 * sample pictures hold RGB, so the copies swap the outer two.
 */
#include "TestBitmaps.h"

#include "ReferenceJpeg.h"
#include "TestPictures.h"

#include <random>

// The same seed gives the same bytes. Padding is filled with noise too: width 3 with padding 4
// makes rows of 16 bytes, the last 4 outside the picture.
OwnedBitmap MakeBitmap(int width, int height, std::size_t padding, std::uint32_t seed)
{
    OwnedBitmap owned;
    owned.Bitmap.Width = width;
    owned.Bitmap.Height = height;
    owned.Bitmap.Stride = static_cast<std::size_t>(width) * 4 + padding;
    owned.Storage.resize(owned.Bitmap.Stride * static_cast<std::size_t>(height));
    std::mt19937 random(seed);
    for (auto& byte : owned.Storage)
        byte = static_cast<std::uint8_t>(random());
    // Taken after the resize, which may move the storage.
    owned.Bitmap.Pixels = owned.Storage.data();
    return owned;
}

OwnedBitmap MakeDesktopBitmap(int width, int height)
{
    const SamplePicture desktop = MakeDesktopPicture(width, height);
    OwnedBitmap owned;
    owned.Bitmap.Width = width;
    owned.Bitmap.Height = height;
    owned.Bitmap.Stride = static_cast<std::size_t>(width) * 4;
    owned.Storage.resize(owned.Bitmap.Stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* rgb = desktop.Pixel(x, y);
            std::uint8_t* pixel = owned.Storage.data() + owned.Bitmap.Stride * y + x * 4;
            pixel[0] = rgb[2];
            pixel[1] = rgb[1];
            pixel[2] = rgb[0];
            pixel[3] = 0;
        }
    owned.Bitmap.Pixels = owned.Storage.data();
    return owned;
}

// Drops the fourth byte and the row padding. In a bitmap 10 wide, pixel (3, 2) lands at byte (2 *
// 10 + 3) * 3 = 69.
std::vector<std::uint8_t> EncodeRgbReference(const CaptureBitmap& bitmap, int quality)
{
    SamplePicture rgb{bitmap.Width, bitmap.Height, 3,
                      std::vector<std::uint8_t>(static_cast<std::size_t>(bitmap.Width) * bitmap.Height * 3)};
    for (int y = 0; y < bitmap.Height; ++y)
        for (int x = 0; x < bitmap.Width; ++x) {
            const std::uint8_t* pixel = bitmap.Pixels + y * bitmap.Stride + x * 4;
            std::uint8_t* out = rgb.Pixels.data() + (static_cast<std::size_t>(y) * bitmap.Width + x) * 3;
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
        }
    return EncodeJpeg(rgb, quality);
}
