#pragma once
// The plain way to encode, the limit CaptureFrame's encoding is measured against: one libjpeg
// call sequence on the B,G,R,X pixels into a buffer that is already large enough, with the
// library's default error handling.

#include "CaptureBitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

class BareEncode {
public:
    explicit BareEncode(J_DCT_METHOD dct = JDCT_FLOAT);
    // The size of the file; throws std::runtime_error when it does not fit the buffer.
    std::size_t Encode(const CaptureBitmap& bitmap);

private:
    J_DCT_METHOD dct_;
    std::vector<std::uint8_t> buffer_;
    std::vector<JSAMPROW> rows_;
};
