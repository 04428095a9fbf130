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

// How a YCbCr picture's two chroma components are sampled against its luma: how many luma
// samples one chroma sample spans across and down. Zero for every other layout (gray, RGB, CMYK,
// YCCK, chroma components sampled unlike each other or at a fraction of luma's that is not whole).
struct JpegChromaSampling {
    int Across = 0;
    int Down = 0;
    friend bool operator==(const JpegChromaSampling&, const JpegChromaSampling&) = default;
};

struct JpegHeader {
    int Width = 0;
    int Height = 0;
    bool Grayscale = false;
    bool MultiScan = false;
    JpegChromaSampling Chroma;
};

// Parses the header up to the first scan. Throws EJPEG on a header libjpeg cannot parse, also
// for empty input, and on a declared size or coefficient buffer beyond the bounds above.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes);

// Decodes a picture at full size with the floating-point inverse DCT, in one of two forms:
// - rows: 24-bit RGB rows, or for a grayscale picture 8-bit rows quantised by libjpeg's one-pass
//   quantiser to at most 236 levels with its default Floyd-Steinberg dithering (each row gives the
//   levels, not palette indexes);
// - planes (YCbCr pictures only, JpegHeader::Chroma set): the samples of Y, Cb and Cr each at its
//   own resolution, as libjpeg's inverse DCT gives them before it upsamples and converts colour,
//   one band of rows at a time (the rows of one row of MCUs).
// A multi-scan picture is read completely before the first row or band.
class JpegDecoder {
public:
    enum class Output { Rows, Planes };

    // Parses the header and starts decompression; keeps a share of the image's bytes. Planes of
    // a picture without JpegHeader::Chroma is a std::logic_error.
    explicit JpegDecoder(const TJPEGImage& image, Output output = Output::Rows);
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
    // Passes over the rows not yet read (the last one is decoded, unseen), or the bands as
    // SkipBands does, and reads the file to its end, so an error that lies after the last row (a
    // second scan in a single-scan file) is raised as in a whole decode. Throws EJPEG as ReadRow
    // does; no row can be read after.
    void Finish();

    // Planes only. Component 0 is Y, 1 Cb, 2 Cr; a plane's width and height are its samples
    // that lie inside the picture (libjpeg's decode holds padding beyond them).
    int PlaneWidth(int component) const noexcept;
    int PlaneHeight(int component) const noexcept;
    // Rows of a component's plane in one band.
    int BandHeight(int component) const noexcept;
    int BandCount() const noexcept;
    int BandsRead() const noexcept;
    // Decodes the next band. Throws EJPEG as ReadRow does.
    void ReadBand();
    // Passes over the next count bands without their inverse DCT (their coefficients are still
    // read, as the bands after them need); the bands after them come out as they would have
    // after ReadBand. Stops at the last band. Throws EJPEG as ReadRow does.
    void SkipBands(int count);
    // A row of a plane; valid for the rows of the last KeptBands bands read since the last
    // SkipBands, until the next ReadBand. Any other row is a std::out_of_range. At least
    // PlaneRowSlack bytes after a row's last sample can be read (what they hold is no sample of
    // the row), for loads of a whole vector of samples near its end.
    static constexpr int KeptBands = 3;
    static constexpr int PlaneRowSlack = 128;
    std::span<const std::uint8_t> PlaneRow(int component, int row) const;

private:
    // Runs one library step under the error trap; a fatal error ends the decode for good.
    void RunOrFail(void (*step)(void*), void* context);
    void CheckReadable(const char* operation, bool planes) const;

    struct Session;
    std::unique_ptr<Session> session_;
};
