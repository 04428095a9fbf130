#pragma once
// A YCbCr JPEG picture decoded as its components' samples, each at its own resolution, as
// libjpeg's inverse DCT gives them before it upsamples and converts colour: one band of rows at a
// time (the rows of one row of MCUs), for a caller that upsamples and converts only the pixels
// it shows. Fatal library errors become EJPEG; warnings are ignored.

#include "jpeg/JpegHeader.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TJPEGImage;

// With the floating-point inverse DCT. A multi-scan picture is read completely before the first
// band.
class JpegPlaneDecoder {
public:
    // The memory of the bands, kept by a caller from one picture to the next: a viewer decodes a
    // frame several times a second, and a fresh block of 100 KB or more costs its zeroing and
    // page faults each time.
    using BandMemory = std::vector<std::uint8_t>;

    // Parses the header and starts decompression; keeps a share of the image's bytes. A picture
    // without JpegHeader::Chroma is a std::logic_error. bandMemory, if given, lends the bands its
    // memory until the decoder goes, and gets it back then.
    explicit JpegPlaneDecoder(const TJPEGImage& image, BandMemory* bandMemory = nullptr);
    ~JpegPlaneDecoder();
    JpegPlaneDecoder(const JpegPlaneDecoder&) = delete;
    JpegPlaneDecoder& operator=(const JpegPlaneDecoder&) = delete;

    // Component 0 is Y, 1 Cb, 2 Cr; a plane's width and height are its samples that lie inside
    // the picture (libjpeg's decode holds padding beyond them).
    int PlaneWidth(int component) const noexcept;
    int PlaneHeight(int component) const noexcept;
    // Rows of a component's plane in one band.
    int BandHeight(int component) const noexcept;
    int BandCount() const noexcept;
    int BandsRead() const noexcept;
    // Decodes the next band. Throws EJPEG on a fatal error of the library, after which no
    // further band can be read.
    void ReadBand();
    // Passes over the next count bands without their inverse DCT (their coefficients are still
    // read, as the bands after them need); the bands after them come out as they would have
    // after ReadBand. Stops at the last band. Throws EJPEG as ReadBand does.
    void SkipBands(int count);
    // A row of a plane; valid for the rows of the last KeptBands bands read since the last
    // SkipBands, until the next ReadBand. Any other row is a std::out_of_range. At least
    // PlaneRowSlack bytes after a row's last sample can be read (what they hold is no sample of
    // the row), for 16-byte loads of samples near its end.
    static constexpr int KeptBands = 3;
    static constexpr int PlaneRowSlack = 16;
    std::span<const std::uint8_t> PlaneRow(int component, int row) const;
    // Passes over the bands not yet read as SkipBands does and reads the file to its end, so an
    // error that lies after the last band is raised as in a whole decode. Throws EJPEG as
    // ReadBand does; no band can be read after.
    void Finish();

private:
    struct Session;
    std::unique_ptr<Session> session_;
};
