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
// A multi-scan file is held whole as coefficients (64 of 2 bytes per block of every component)
// until its last scan: beyond this it is refused like the sizes above. Each scan is a pass over
// all of them, so a decode that goes past the scan bound stops with JERR_BAD_PROGRESSION.
inline constexpr std::int64_t MaxJpegCoefficientBytes = std::int64_t{64} * 1024 * 1024;
inline constexpr int MaxJpegScans = 500;
// What the scans of one file may cost together, since a few kilobytes of scans can each pass
// over every block of a picture at the bounds above. A scan's work is the blocks of its
// components times (JpegScanBlockWork + the coefficients of its band): measured, a pass over a
// block costs about as much as refining 40 of its coefficients. The dearest work per unit is a
// refinement scan that runs over blocks without data, about 0.75 ns; at this bound such a file
// stops after about 200 ms. A progressive 4:4:4 photo of 3840 x 2160 with libjpeg's default
// scans counts 131 million, the largest single-scan picture 219 million. A decode whose work
// would pass the bound stops with JERR_IMAGE_TOO_BIG at the scan that would pass it.
inline constexpr std::int64_t JpegScanBlockWork = 40;
inline constexpr std::int64_t MaxJpegScanWork = std::int64_t{256} * 1024 * 1024;

struct JpegHeader {
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
    bool MultiScan = false;
};

// Parses the header up to the first scan. Throws EJPEG on a header libjpeg cannot parse, also
// for empty input, and on a declared size or coefficient buffer beyond the bounds above.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes);

// Decodes a picture at full size with the floating-point inverse DCT: 24-bit RGB rows, or for a
// grayscale picture 8-bit rows quantised by libjpeg's one-pass quantiser to at most 236 levels
// with its default Floyd-Steinberg dithering (each row gives the levels, not palette indexes).
// A multi-scan picture is read completely before the first row.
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
    // its end, so an error that lies after the last row (a second scan in a single-scan file)
    // is raised as in a whole decode. Throws EJPEG as ReadRow does; no row can be read after.
    void Finish();

private:
    // Runs one library step under the error trap; a fatal error ends the decode for good.
    void RunOrFail(void (*step)(void*), void* context);
    void CheckReadable(const char* operation) const;

    struct Session;
    std::unique_ptr<Session> session_;
};
