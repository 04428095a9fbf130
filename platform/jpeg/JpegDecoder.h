#pragma once
// A JPEG picture decoded one row at a time, so a caller can scale while decoding instead of
// holding the whole picture. Fatal library errors become EJPEG; warnings are ignored.

#include "jpeg/JpegHeader.h"

#include <cstdint>
#include <memory>
#include <span>

class TJPEGImage;

// Decodes a picture at full size with the floating-point inverse DCT into 24-bit RGB rows, or
// for a grayscale picture 8-bit rows quantised by libjpeg's one-pass quantiser to at most 236
// levels with its default Floyd-Steinberg dithering (each row gives the levels, not palette
// indexes). A multi-scan picture is read completely before the first row.
class JpegDecoder {
public:
    // Parses the header and starts decompression; keeps a share of the image's bytes.
    explicit JpegDecoder(const TJPEGImage& image);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    int Width() const noexcept;
    int Height() const noexcept;
    // Bytes per pixel of a row: 3 (R, G, B) or 1 (gray).
    int Components() const noexcept;
    // Index of the row the next ReadRow returns.
    int NextRow() const noexcept;

    // Decodes the next row; the span stays valid until the next call. Throws EJPEG on a fatal
    // error of the library, after which no further row can be read.
    std::span<const std::uint8_t> ReadRow();
    // Passes over the next count rows without producing them (no colour conversion, and for
    // whole bands of rows no inverse DCT either); the rows after them come out as they would
    // have after ReadRow. A quantised picture's rows are decoded all the same, since the
    // dithering carries from row to row. Stops at the last row. Throws EJPEG as ReadRow does.
    void SkipRows(int count);
    // Passes over the rows not yet read (the last one is decoded, unseen) and reads the file to
    // its end, so an error that lies after the last row (a second scan in a single-scan file) is
    // raised as in a whole decode. Throws EJPEG as ReadRow does; no row can be read after.
    void Finish();

private:
    struct Session;
    std::unique_ptr<Session> session_;
};
