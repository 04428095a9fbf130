// Fuzz target: any byte string as a received JPEG file: the header parse with its bounds, the
// load into a picture, and the decode the picture area's paint makes, straight into 800x600
// with the rows it never shows passed over.

#include "Errors.h"
#include "FrameView.h"
#include "StretchedDecode.h"
#include "jpeg/JpegHeader.h"
#include "jpeg/JpegImage.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> stream(data, data + size);
    try {
        const JpegHeader header = ReadJpegHeader(stream);
        if (header.Width <= 0 || header.Height <= 0 || header.Width > MaxJpegSide || header.Height > MaxJpegSide)
            std::abort(); // a header outside the bounds must have been refused
    } catch (const EJPEG&) {
    }

    TJPEGImage image;
    try {
        image.LoadFromStream(stream);
    } catch (const EJPEG&) {
        if (stream.size() != size)
            std::abort(); // a refused file must be left to its owner as it was
        return 0;
    }
    static QImage target(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    try {
        DecodeStretched(image, target);
    } catch (const EJPEG&) {
    }
    return 0;
}
