#pragma once
// JPEG compression of captured frames with libjpeg: one baseline file per frame, written into a
// byte vector. Nothing outside the codec includes jpeglib.h.

#include <cstdint>
#include <memory>
#include <vector>

struct CaptureBitmap;

class JpegEncoder {
public:
    // quality on libjpeg's scale of 0 to 100, forced into the baseline range.
    explicit JpegEncoder(int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Replaces stream's content with exactly one JPEG file of the bitmap (SOI to EOI): libjpeg's
    // defaults for colour input (YCbCr 4:2:0, JFIF APP0, the standard Huffman tables), the
    // floating-point DCT, the quality's Annex K tables, rows top to bottom. A bitmap of width or
    // height 0 gives 0 bytes and no error. Throws EJPEG("JPEG error #<code>") on a fatal library
    // error, EClientError("Out of memory while expanding memory stream") when the stream cannot
    // grow and EClientError("Out of system resources") when there is no memory for the image's
    // row table; the stream is empty after a failure.
    void Encode(const CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream);

private:
    struct Session;
    int quality_;
    std::unique_ptr<Session> session_;
};
