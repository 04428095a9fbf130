#pragma once
// Private to the codec: one libjpeg decompression of a picture's bytes, as the header parse and
// both decoders hold it. The library object with its error trap and the bounds on its scans
// (JpegHeader.h's), and a decode of a whole picture started in the form a decoder asks for, with
// the state both decoders keep: whether it failed and whether it has finished.

#include "jpeg/JpegGuard.h"
#include "jpeg/JpegHeader.h"
#include "jpeg/JpegImage.h"

#include <cstdint>
#include <span>

// libjpeg's progress hook with what it has counted; first, since the hook is handed a pointer to it.
struct ScanBound {
    jpeg_progress_mgr manager;
    int countedScans;
    std::int64_t work;
};

// Refuses, between libjpeg's steps, a scan that would pass a bound.
void StopAtTheScanBounds(j_common_ptr object);

// One libjpeg decompression object with its error trap and scan bounds. Value-initialised so that
// destroying it is safe even when its creation failed half-way.
struct Decompression {
    JpegErrorTrap trap{};
    ScanBound bound{};
    jpeg_decompress_struct info{};

    Decompression()
    {
        info.err = InstallJpegErrorTrap(trap);
        bound.manager.progress_monitor = StopAtTheScanBounds;
    }
    ~Decompression() { jpeg_destroy_decompress(&info); }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
};

// Creates the object, attaches the bytes and parses the header; the bytes must outlive it.
// Throws EJPEG on a header libjpeg cannot parse and on a picture beyond the bounds.
JpegHeader OpenAndReadHeader(Decompression& decompression, std::span<const std::uint8_t> bytes);

class JpegDecode {
public:
    // Parses the header and starts the decode: rows, or (planes) the components' samples as the
    // inverse DCT gives them. Keeps a share of the image's bytes. Planes of a picture without
    // JpegHeader::Chroma is a std::logic_error.
    JpegDecode(const TJPEGImage& image, bool planes);
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;

    jpeg_decompress_struct& Info() noexcept { return decompression_.info; }
    const jpeg_decompress_struct& Info() const noexcept { return decompression_.info; }
    const JpegHeader& Header() const noexcept { return header_; }

    // Runs one library step under the error trap; a fatal error ends the decode for good. The
    // step is a lambda that holds nothing with a destructor and makes none: a fatal error leaves
    // it by longjmp.
    template <typename Step> void Run(Step& step)
    {
        if (!RunGuarded(decompression_.trap, step))
            Fail();
    }
    // A std::logic_error for decoder's operation after a failed decode or after Finish.
    void CheckReadable(const char* decoder, const char* operation) const;
    void Finished() noexcept { finished_ = true; }

private:
    [[noreturn]] void Fail();

    TJPEGImage image_; // keeps the compressed bytes alive while libjpeg reads them
    Decompression decompression_;
    JpegHeader header_;
    bool failed_ = false;
    bool finished_ = false;
};
