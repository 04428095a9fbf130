#include "StretchedDecode.h"

#include "YCbCrPicking.h"
#include "jpeg/JpegDecoder.h"

#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

template <int Components>
void StretchRow(std::span<const std::uint8_t> row, const std::vector<int>& sourceOffsets, QRgb* out)
{
    std::size_t x = 0;
    if constexpr (Components == 3) {
        // R, G, B in memory read as one little-endian word and turned around in a register: the
        // gather is the whole cost of the stretch. The last pixel of a row has no fourth byte.
        const std::size_t lastWhole = row.size() >= 4 ? row.size() - 4 : 0;
        for (; x < sourceOffsets.size(); ++x) {
            const auto offset = static_cast<std::size_t>(sourceOffsets[x]);
            if (offset > lastWhole || row.size() < 4)
                break;
            std::uint32_t word;
            std::memcpy(&word, row.data() + offset, sizeof word);
            out[x] = 0xFF000000u | (__builtin_bswap32(word) >> 8);
        }
    }
    for (; x < sourceOffsets.size(); ++x) {
        const std::uint8_t* pixel = row.data() + sourceOffsets[x];
        if constexpr (Components == 3)
            out[x] = qRgb(pixel[0], pixel[1], pixel[2]);
        else
            out[x] = qRgb(pixel[0], pixel[0], pixel[0]);
    }
}

// Every pixel converted by libjpeg, then picked: for what the picked-first way does not cover.
void DecodeRowsStretched(const TJPEGImage& image, QImage& target, int& rowsWritten)
{
    JpegDecoder decoder(image);
    const int targetWidth = target.width();
    const int targetHeight = target.height();
    const int components = decoder.Components();

    std::vector<int> sourceOffsets(static_cast<std::size_t>(targetWidth));
    for (int x = 0; x < targetWidth; ++x)
        sourceOffsets[static_cast<std::size_t>(x)] = NearestSource(x, decoder.Width(), targetWidth) * components;

    const auto rowBytes = static_cast<std::size_t>(targetWidth) * sizeof(QRgb);
    int stretchedRow = -1;
    for (int y = 0; y < targetHeight; ++y) {
        const int sourceRow = NearestSource(y, decoder.Height(), targetHeight);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        if (sourceRow == stretchedRow) {
            std::memcpy(out, target.constScanLine(y - 1), rowBytes);
            rowsWritten = y + 1;
            continue;
        }
        // Rows that no target row shows are passed over, not decoded: a 1080-row frame shown
        // in 600 rows converts 480 rows fewer, and a bigger shrink skips whole bands.
        decoder.SkipRows(sourceRow - decoder.NextRow());
        const std::span<const std::uint8_t> row = decoder.ReadRow();
        if (components == 3)
            StretchRow<3>(row, sourceOffsets, out);
        else
            StretchRow<1>(row, sourceOffsets, out);
        stretchedRow = sourceRow;
        rowsWritten = y + 1;
    }
    // The file is read to its end, so an error that lies after the last shown row is reported
    // as a whole decode reports it.
    decoder.Finish();
}

// The planes from libjpeg, and only the picked pixels upsampled and converted.
void DecodePlanesStretched(const TJPEGImage& image, QImage& target, JpegPlaneDecoder::BandMemory* bandMemory,
                           int& rowsWritten)
{
    JpegPlaneDecoder decoder(image, bandMemory);
    YCbCrPicking picking(decoder, image.Header().Chroma, target.width());

    const auto rowBytes = static_cast<std::size_t>(target.width()) * sizeof(QRgb);
    int pickedRow = -1;
    for (int y = 0; y < target.height(); ++y) {
        const int sourceRow = NearestSource(y, decoder.PlaneHeight(0), target.height());
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        if (sourceRow == pickedRow) {
            std::memcpy(out, target.constScanLine(y - 1), rowBytes);
            rowsWritten = y + 1;
            continue;
        }
        picking.PickRow(sourceRow, out);
        pickedRow = sourceRow;
        rowsWritten = y + 1;
    }
    decoder.Finish();
}

} // namespace

void DecodeStretched(const TJPEGImage& image, QImage& target, JpegPlaneDecoder::BandMemory* bandMemory)
{
    if (target.format() != QImage::Format_ARGB32_Premultiplied)
        throw std::invalid_argument("DecodeStretched needs a Format_ARGB32_Premultiplied target");
    int rowsWritten = 0;
    try {
        if (YCbCrPicking::Covers(image.Header()))
            DecodePlanesStretched(image, target, bandMemory, rowsWritten);
        else
            DecodeRowsStretched(image, target, rowsWritten);
    } catch (...) {
        // Only a failed decode pays for clearing, and only the rows it never reached.
        for (int y = rowsWritten; y < target.height(); ++y)
            std::memset(target.scanLine(y), 0, static_cast<std::size_t>(target.width()) * sizeof(QRgb));
        throw;
    }
}
