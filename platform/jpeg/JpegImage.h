#pragma once
// A JPEG picture: the compressed bytes of one file and the facts of its header. The bytes live in
// a store shared by every copy of the picture, so handing a picture on never copies them.

#include "jpeg/JpegDecoder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TJPEGImage {
public:
    // Takes every byte of stream as the JPEG file and parses its header. On success the bytes are
    // moved out of stream into a new store, replacing what the picture held; on failure (EJPEG)
    // both the picture and stream are left as they were. Zero bytes are accepted unparsed: such a
    // picture is empty, and decoding it fails.
    void LoadFromStream(std::vector<std::uint8_t>& stream);
    // The same for bytes the picture does not own: they are copied into the new store only once
    // their header has parsed, so a refused file costs no copy.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);

    // Empty for an empty picture.
    std::span<const std::uint8_t> Bytes() const noexcept;
    const JpegHeader& Header() const noexcept { return header_; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    JpegHeader header_;
};
