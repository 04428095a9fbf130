#pragma once
// JPEG decompression with libjpeg: the header facts of a JPEG file, and a decoder that hands out
// the picture one row at a time, so a caller can scale while decoding instead of holding the
// whole picture. Fatal library errors become EJPEG; warnings are ignored.

#include <cstdint>
#include <memory>
#include <span>

class TJPEGImage;

// A declared size beyond these is refused like an unparsable header, before anything is
// allocated for the pixels: a received file must not make the program reserve gigabytes.
inline constexpr int MaxJpegSide = 16384;
inline constexpr std::int64_t MaxJpegDecodedBytes = std::int64_t{128} * 1024 * 1024; // at 24 bits per pixel

struct JpegHeader {
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
    bool MultiScan = false;
};

// Parses the header up to the first scan. Throws EJPEG on a header libjpeg cannot parse, also
// for empty input, and on a declared size beyond the bounds above.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes);

// Decodes a picture at full size with the floating-point inverse DCT: 24-bit RGB rows, or 8-bit
// rows for a grayscale picture. A multi-scan picture is read completely before the first row.
class TJpegDecoder {
public:
    // Parses the header and starts decompression; keeps a share of the image's bytes.
    explicit TJpegDecoder(const TJPEGImage& image);
    ~TJpegDecoder();
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;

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
    // have after ReadRow. Stops at the last row. Throws EJPEG as ReadRow does.
    void SkipRows(int count);

private:
    // Runs one library step under the error trap; a fatal error ends the decode for good.
    void RunOrFail(void (*step)(void*), void* context);

    struct Session;
    std::unique_ptr<Session> session_;
};
