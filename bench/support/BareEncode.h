#pragma once
// The plain way to encode, the limit CaptureFrame's encoding is measured against: the reference
// codec's libjpeg call sequence on the B,G,R,X pixels into a buffer that is already large enough.

#include "CaptureBitmap.h"
#include "ReferenceJpeg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class BareEncode {
public:
    explicit BareEncode(J_DCT_METHOD dct = JDCT_FLOAT);
    // The size of the file; throws std::runtime_error when it does not fit the buffer.
    std::size_t Encode(const CaptureBitmap& bitmap);

private:
    J_DCT_METHOD dct_;
    std::vector<std::uint8_t> buffer_;
};
