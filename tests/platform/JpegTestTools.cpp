/*
 * Gives the tests an independent view of JPEG files: a segment parser written by hand, a decoder
 * and an R,G,B encoder built on plain libjpeg, and repeatable source bitmaps. Each libjpeg job is
 * split in two. The outer function owns the vectors and the state, and the Run function makes the
 * library calls. A fatal library error jumps back into the Run function, which returns false; the
 * outer one then reads the error code, releases the library object and throws.
 */
#include "JpegTestTools.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <jpeglib.h>

namespace {

struct TestErrorManager {
    // Must stay the first member: Jump receives a pointer to this manager and casts it to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it. The jump is valid only while the Run
// function that called setjmp is still active.
[[noreturn]] void Jump(j_common_ptr object)
{
    std::longjmp(reinterpret_cast<TestErrorManager*>(object->err)->jump, 1);
}

// Lives in the caller's frame and is reached by reference, so its contents survive the jump. The
// file and picture pointers are borrowed.
struct DecodeState {
    jpeg_decompress_struct decompressor;
    TestErrorManager error;
    const std::vector<std::uint8_t>* file;
    DecodedPicture* picture;
};

// No C++ object lives in the frames a longjmp leaves.
bool RunDecode(DecodeState& state)
{
    // Set before the first library call, because creating the decompressor can already fail.
    if (setjmp(state.error.jump) != 0)
        return false;
    jpeg_create_decompress(&state.decompressor);
    jpeg_mem_src(&state.decompressor, state.file->data(), static_cast<unsigned long>(state.file->size()));
    jpeg_read_header(&state.decompressor, TRUE);
    // Options go between reading the header, which fills in defaults, and starting, which acts on
    // them.
    state.decompressor.dct_method = JDCT_FLOAT;
    // Plain upsampling repeats chroma samples instead of blending neighbours, so colour does not
    // bleed between adjacent 16x16 cells.
    state.decompressor.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&state.decompressor);
    // The output size is final only once decompression has started.
    state.picture->Width = static_cast<int>(state.decompressor.output_width);
    state.picture->Height = static_cast<int>(state.decompressor.output_height);
    state.picture->Components = state.decompressor.output_components;
    state.picture->Rgb.resize(static_cast<std::size_t>(state.picture->Width) * state.picture->Height * state.picture->Components);
    // The library advances output_scanline itself, so each pass works out the target row afresh
    // from it.
    while (state.decompressor.output_scanline < state.decompressor.output_height) {
        JSAMPROW row = state.picture->Rgb.data() + static_cast<std::size_t>(state.decompressor.output_scanline) *
                                                       state.picture->Width * state.picture->Components;
        jpeg_read_scanlines(&state.decompressor, &row, 1);
    }
    // Reports an error unless all scanlines have been read.
    jpeg_finish_decompress(&state.decompressor);
    return true;
}

struct EncodeState {
    jpeg_compress_struct compressor;
    TestErrorManager error;
    const CaptureBitmap* bitmap;
    const std::vector<std::uint8_t>* rgb;
    int quality;
    unsigned char* buffer;
    unsigned long size;
};

bool RunEncode(EncodeState& state)
{
    if (setjmp(state.error.jump) != 0)
        return false;
    jpeg_create_compress(&state.compressor);
    // With a null buffer and zero size, as the zeroed state supplies, the library allocates and
    // grows the memory itself; the caller has to free it.
    jpeg_mem_dest(&state.compressor, &state.buffer, &state.size);
    state.compressor.image_width = static_cast<JDIMENSION>(state.bitmap->Width);
    state.compressor.image_height = static_cast<JDIMENSION>(state.bitmap->Height);
    state.compressor.input_components = 3;
    state.compressor.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand and overwrites the other settings, so the DCT method and
    // quality must follow it.
    jpeg_set_defaults(&state.compressor);
    state.compressor.dct_method = JDCT_FLOAT;
    // TRUE holds the quantisation entries to 255, as baseline files need.
    jpeg_set_quality(&state.compressor, state.quality, TRUE);
    jpeg_start_compress(&state.compressor, TRUE);
    while (state.compressor.next_scanline < state.compressor.image_height) {
        // The API wants a non-const row, though the compressor only reads it.
        JSAMPROW row = const_cast<JSAMPROW>(state.rgb->data()) +
                       static_cast<std::size_t>(state.compressor.next_scanline) * state.bitmap->Width * 3;
        jpeg_write_scanlines(&state.compressor, &row, 1);
    }
    jpeg_finish_compress(&state.compressor);
    return true;
}

} // namespace

// Returns the segments in file order, SOI first and EOI last, with empty bodies for those two.
// Scan data is stepped over and not stored. The loop ends only at EOI or by throwing.
JpegLayout ParseJpeg(const std::vector<std::uint8_t>& file)
{
    JpegLayout layout;
    std::size_t at = 0;
    // Captures the position by reference, so it tests from wherever the walk currently stands.
    auto need = [&](std::size_t bytes) {
        if (at + bytes > file.size())
            throw std::runtime_error("JPEG file cut off at byte " + std::to_string(at));
    };
    need(2);
    if (file[0] != 0xFF || file[1] != 0xD8)
        throw std::runtime_error("no SOI at the start");
    layout.Segments.push_back({0xD8, {}});
    at = 2;
    for (;;) {
        need(2);
        if (file[at] != 0xFF)
            throw std::runtime_error("no marker at byte " + std::to_string(at));
        const std::uint8_t marker = file[at + 1];
        at += 2;
        // EOI has no length field, so it must be handled before the length is read.
        if (marker == 0xD9) {
            layout.Segments.push_back({marker, {}});
            layout.BytesAfterEoi = file.size() - at;
            return layout;
        }
        need(2);
        // The big-endian length counts its own two bytes: 0x00 0x43 is 67, which leaves a body of
        // 65.
        const std::size_t length = static_cast<std::size_t>(file[at]) << 8 | file[at + 1];
        need(length);
        layout.Segments.push_back({marker, std::vector<std::uint8_t>(file.begin() + static_cast<long>(at + 2),
                                                                     file.begin() + static_cast<long>(at + length))});
        at += length;
        // If no closing marker turns up, the scan stops at the last byte and the next need(2)
        // throws.
        if (marker == 0xDA) {
            // Entropy-coded data: 0xFF is followed by a stuffed 0x00 or a restart marker, or ends it.
            while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0x00 && (file[at + 1] < 0xD0 || file[at + 1] > 0xD7)))
                ++at;
        }
    }
}

DecodedPicture DecodeJpeg(const std::vector<std::uint8_t>& file)
{
    DecodedPicture picture;
    DecodeState state{};
    // Fills in the whole manager, so the custom error_exit has to be set after it.
    state.decompressor.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = Jump;
    state.file = &file;
    state.picture = &picture;
    const bool done = RunDecode(state);
    // Read the code and destroy the object before throwing, so that the failure path releases the
    // library's memory too.
    const int code = state.error.manager.msg_code;
    jpeg_destroy_decompress(&state.decompressor);
    if (!done)
        throw std::runtime_error("test decoder: libjpeg error " + std::to_string(code));
    return picture;
}

std::vector<std::uint8_t> EncodeRgbReference(const CaptureBitmap& bitmap, int quality)
{
    // Repacks B,G,R,X rows, with possible padding, into tight R,G,B rows; the fourth byte and the
    // padding are dropped.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(bitmap.Width) * bitmap.Height * 3);
    for (int y = 0; y < bitmap.Height; ++y)
        for (int x = 0; x < bitmap.Width; ++x) {
            const std::uint8_t* pixel = bitmap.Pixels + y * bitmap.Stride + x * 4;
            std::uint8_t* out = rgb.data() + (static_cast<std::size_t>(y) * bitmap.Width + x) * 3;
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
        }
    EncodeState state{};
    state.compressor.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = Jump;
    state.bitmap = &bitmap;
    state.rgb = &rgb;
    state.quality = quality;
    const bool done = RunEncode(state);
    const int code = state.error.manager.msg_code;
    jpeg_destroy_compress(&state.compressor);
    std::vector<std::uint8_t> file;
    if (done)
        file.assign(state.buffer, state.buffer + state.size);
    // The library allocated this with malloc, so it needs free, on failure as well; a buffer still
    // null is fine.
    std::free(state.buffer);
    if (!done)
        throw std::runtime_error("reference encoder: libjpeg error " + std::to_string(code));
    return file;
}

// Noise bitmap: equal arguments give equal bytes. The fourth byte of each pixel and the row
// padding are random too, so an encoder that let them into the file would differ from the
// reference.
OwnedBitmap MakeBitmap(int width, int height, std::size_t padding, std::uint32_t seed)
{
    OwnedBitmap owned;
    owned.Bitmap.Width = width;
    owned.Bitmap.Height = height;
    owned.Bitmap.Stride = static_cast<std::size_t>(width) * 4 + padding;
    owned.Storage.resize(owned.Bitmap.Stride * static_cast<std::size_t>(height));
    std::mt19937 random(seed);
    for (auto& byte : owned.Storage)
        byte = static_cast<std::uint8_t>(random());
    // Points into Storage, so it is set after the resize; resizing Storage later could leave it
    // dangling.
    owned.Bitmap.Pixels = owned.Storage.data();
    return owned;
}

OwnedBitmap MakeDesktopBitmap(int width, int height)
{
    OwnedBitmap owned = MakeBitmap(width, height, 0, 1);
    // One generator serves the whole picture in row order, and some pixels draw nothing. Adding or
    // removing a draw changes the random pixels after it.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = owned.Storage.data() + owned.Bitmap.Stride * y + x * 4;
            // A blue-grey gradient desktop...
            std::uint8_t b = static_cast<std::uint8_t>(120 + y * 80 / std::max(height, 1));
            std::uint8_t g = static_cast<std::uint8_t>(90 + x * 40 / std::max(width, 1));
            std::uint8_t r = 60;
            // ...with windows: white bodies, dark title bars, lines of "text"...
            const int window = (x / 640 + y / 360) % 3;
            // The picture is tiled in 640x360 cells. Pixel (700, 60) is in cell 1 at inX 60, inY
            // 60; since 60 % 18 = 6 is below 11, it falls on a text line.
            const int inX = x % 640;
            const int inY = y % 360;
            if (window != 2 && inX > 20 && inX < 600 && inY > 20 && inY < 330) {
                if (inY < 44) {
                    r = 40; g = 50; b = 70;
                } else if (inY % 18 < 11 && inX > 40 && inX < 560 && (random() % 3 != 0)) {
                    // About two in three pixels of a text line turn dark, 20 to 59; the rest fall
                    // through to the white body.
                    r = g = b = static_cast<std::uint8_t>(20 + random() % 40);
                } else {
                    r = g = b = 245;
                }
            } else if (window == 2 && inX > 40 && inX < 400 && inY > 40 && inY < 300) {
                // ...and a photo-like patch.
                r = static_cast<std::uint8_t>(random());
                g = static_cast<std::uint8_t>((x * 3 + y) & 0xff);
                b = static_cast<std::uint8_t>(random() % 128);
            }
            pixel[0] = b;
            pixel[1] = g;
            pixel[2] = r;
            pixel[3] = 0;
        }
    return owned;
}
