/*
 * Decodes a JPEG into a QImage row by row, as 8-bit grey for one component and as RGB otherwise.
 */
#include "DecodedFrame.h"

#include "jpeg/JpegDecoder.h"
#include "jpeg/JpegImage.h"

#include <cstring>

QImage DecodeFrame(std::vector<std::uint8_t> jpeg)
{
    TJPEGImage picture;
    picture.LoadFromStream(jpeg);
    JpegDecoder decoder(picture);
    QImage image(decoder.Width(), decoder.Height(),
                 decoder.Components() == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const auto rowBytes = static_cast<std::size_t>(decoder.Width()) * static_cast<std::size_t>(decoder.Components());
    for (int y = 0; y < decoder.Height(); ++y) {
        const auto row = decoder.ReadRow();
        // Copied by row because QImage pads lines to four bytes: 3 RGB pixels fill 9 bytes of a
        // 12-byte line.
        std::memcpy(image.scanLine(y), row.data(), rowBytes);
    }
    return image;
}
