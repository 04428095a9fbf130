#include "BareEncode.h"

#include "CaptureFrame.h"

#include <stdexcept>

BareEncode::BareEncode(J_DCT_METHOD dct) : dct_(dct), buffer_(8 * 1024 * 1024) {}

std::size_t BareEncode::Encode(const CaptureBitmap& bitmap)
{
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* out = buffer_.data();
    unsigned long size = buffer_.size();
    jpeg_mem_dest(&compressor, &out, &size);
    compressor.image_width = static_cast<JDIMENSION>(bitmap.Width);
    compressor.image_height = static_cast<JDIMENSION>(bitmap.Height);
    compressor.input_components = 4;
    compressor.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&compressor);
    compressor.dct_method = dct_;
    jpeg_set_quality(&compressor, FrameQuality, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    rows_.resize(static_cast<std::size_t>(bitmap.Height));
    for (int y = 0; y < bitmap.Height; ++y)
        rows_[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(bitmap.Pixels + static_cast<std::size_t>(y) * bitmap.Stride);
    while (compressor.next_scanline < compressor.image_height)
        jpeg_write_scanlines(&compressor, rows_.data() + compressor.next_scanline,
                             compressor.image_height - compressor.next_scanline);
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    if (out != buffer_.data())
        throw std::runtime_error("bare encode outgrew its buffer");
    return size;
}
