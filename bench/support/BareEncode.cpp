/*
 * Encodes a capture's pixels, read in place from the bitmap, into one 8 MiB buffer that later
 * calls reuse.
 */
#include "BareEncode.h"

#include "CaptureFrame.h"

BareEncode::BareEncode(J_DCT_METHOD dct) : dct_(dct), buffer_(8 * 1024 * 1024) {}

std::size_t BareEncode::Encode(const CaptureBitmap& bitmap)
{
    const PixelRows rows{bitmap.Width, bitmap.Height, CaptureBitmap::BytesPerPixel, JCS_EXT_BGRX, bitmap.Pixels, bitmap.Stride};
    return EncodeInto(rows, {.Quality = FrameQuality, .Dct = dct_}, buffer_);
}
