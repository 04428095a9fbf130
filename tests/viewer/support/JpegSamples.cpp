/*
 * Builds repeatable test pictures, encodes them with libjpeg, decodes files for comparison, and
 * edits finished files into unusual ones. Pixels travel as a SamplePicture of tightly packed rows,
 * from the picture makers into EncodeJpegSampled, which does the compressing for EncodeJpeg too.
 * The editing functions take the bytes by value and return the changed copy; they find their place
 * through FindFrameHeader or FindScans, which throw when the markers they need are absent. Each
 * libjpeg object lives within one function, so no state passes between calls.
 */
#include "JpegSamples.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace {

// Mixes a position into 32 bits that look random but depend on nothing else, so a given size gives
// the same picture on every run. The multiplications rely on unsigned wrap-around.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The loop bounds clip the rectangle to the picture, so it may stick out, and a width or height of
// zero or less paints nothing. Pixels are three bytes apart, so the picture must be RGB.
void FillRect(SamplePicture& picture, int left, int top, int width, int height, std::uint8_t r,
              std::uint8_t g, std::uint8_t b)
{
    for (int y = std::max(top, 0); y < std::min(top + height, picture.Height); ++y)
        for (int x = std::max(left, 0); x < std::min(left + width, picture.Width); ++x) {
            std::uint8_t* p = picture.Pixels.data() + (static_cast<std::size_t>(y) * picture.Width + x) * 3;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
}

} // namespace

SamplePicture MakeNoisyPicture(int width, int height, int components)
{
    SamplePicture picture{width, height, components,
                          std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * components)};
    std::uint8_t* p = picture.Pixels.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The weights keep a byte from wrapping: gray reaches at most 159 + 59 + 31 = 249, red
            // and green at most 199 + 55 = 254. Each colour channel takes different bits of the
            // hash, so their noise does not move together.
            const std::uint32_t noise = Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            if (components == 1) {
                *p++ = static_cast<std::uint8_t>((x * 160 / width + y * 60 / height) + (noise & 31));
            } else {
                *p++ = static_cast<std::uint8_t>(x * 200 / width + (noise & 55));
                *p++ = static_cast<std::uint8_t>(y * 200 / height + ((noise >> 8) & 55));
                *p++ = static_cast<std::uint8_t>((noise >> 16) & 0xFF);
            }
        }
    return picture;
}

SamplePicture MakeDesktopPicture(int width, int height)
{
    SamplePicture picture{width, height, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) // wallpaper: a vertical gradient
        FillRect(picture, 0, y, width, 1, static_cast<std::uint8_t>(30 + y * 60 / height),
                 static_cast<std::uint8_t>(70 + y * 50 / height), static_cast<std::uint8_t>(120 + y * 80 / height));
    FillRect(picture, 0, height - 40, width, 40, 40, 40, 48); // task bar
    const int windows[][4] = {{80, 60, 900, 640}, {700, 240, 1000, 700}, {1300, 100, 560, 420}};
    for (const auto& w : windows) {
        const int left = w[0] * width / 1920, top = w[1] * height / 1080;
        const int ww = w[2] * width / 1920, wh = w[3] * height / 1080;
        FillRect(picture, left - 1, top - 1, ww + 2, wh + 2, 90, 90, 90);
        FillRect(picture, left, top, ww, wh, 250, 250, 250);
        FillRect(picture, left, top, ww, 28, 52, 101, 164); // title bar
        for (int line = 0; top + 40 + line * 18 + 12 < top + wh; ++line) // text: runs of glyph-like marks
            for (int x = left + 12; x < left + ww - 12; x += 7) {
                // The low three bits choose a space for one value in eight; the top three lower
                // the mark's upper edge by 0 to 7 pixels. The height shrinks by the same amount,
                // so marks share a baseline: lowered by 5, a mark is 7 high and ends on the same
                // row as one 12 high.
                const std::uint32_t h = Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(line + top));
                if ((h & 7) == 0)
                    x += 7; // a space between words
                else
                    FillRect(picture, x, top + 40 + line * 18 + static_cast<int>(h >> 29), 5,
                             12 - static_cast<int>(h >> 29), 20, 20, 20);
            }
    }
    return picture;
}

std::vector<std::uint8_t> EncodeJpeg(const SamplePicture& picture, int quality, bool progressive, bool fullChroma)
{
    return fullChroma ? EncodeJpegSampled(picture, quality, 1, 1, progressive)
                      : EncodeJpegSampled(picture, quality, 2, 2, progressive);
}

std::vector<std::uint8_t> EncodeJpegSampled(const SamplePicture& picture, int quality, int lumaAcross, int lumaDown,
                                            bool progressive)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Given a null buffer, libjpeg allocates the output and may replace it as it grows. Pointer
    // and size are final only after jpeg_finish_compress, and the memory is the caller's to free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.Width);
    info.image_height = static_cast<JDIMENSION>(picture.Height);
    info.input_components = picture.Components;
    info.in_color_space = picture.Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set above and overwrites the other parameters, so DCT method,
    // quality, sampling and scans are chosen after it.
    jpeg_set_defaults(&info);
    info.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&info, quality, TRUE);
    if (picture.Components == 3) {
        info.comp_info[0].h_samp_factor = lumaAcross;
        info.comp_info[0].v_samp_factor = lumaDown;
    }
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.Pixel(0, static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return jpeg;
}

std::vector<std::uint8_t> ToProgressive(std::span<const std::uint8_t> jpeg)
{
    jpeg_decompress_struct source{};
    jpeg_error_mgr sourceErrors{};
    source.err = jpeg_std_error(&sourceErrors);
    jpeg_create_decompress(&source);
    jpeg_mem_src(&source, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&source, TRUE);
    // Yields the quantised coefficients without an inverse DCT, so rewriting them loses nothing.
    // The arrays belong to source, which must stay alive until target is finished.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);

    jpeg_compress_struct target{};
    jpeg_error_mgr targetErrors{};
    target.err = jpeg_std_error(&targetErrors);
    jpeg_create_compress(&target);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&target, &buffer, &size);
    // Copies size, quantisation tables and sampling but resets the rest to defaults, so the
    // progressive scans must be set after it.
    jpeg_copy_critical_parameters(&source, &target);
    jpeg_simple_progression(&target);
    jpeg_write_coefficients(&target, coefficients);
    jpeg_finish_compress(&target);
    std::vector<std::uint8_t> progressive(buffer, buffer + size);
    jpeg_destroy_compress(&target);
    std::free(buffer);
    jpeg_finish_decompress(&source);
    jpeg_destroy_decompress(&source);
    return progressive;
}

SamplePicture DecodeReference(std::span<const std::uint8_t> jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header fills in default decoding settings, so these choices come after it and
    // before jpeg_start_decompress, which fixes the output size and component count.
    info.dct_method = JDCT_FLOAT;
    const bool grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
    if (grayscale) {
        info.quantize_colors = TRUE;
        info.two_pass_quantize = FALSE;
        info.desired_number_of_colors = 236;
    }
    jpeg_start_decompress(&info);
    SamplePicture picture{static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                          info.output_components, {}};
    picture.Pixels.resize(static_cast<std::size_t>(picture.Width) * picture.Height * picture.Components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture.Pixels.data() +
                       static_cast<std::size_t>(info.output_scanline) * picture.Width * picture.Components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // The colormap lives in the decompressor's memory, so the mapping has to come before
    // jpeg_finish_decompress releases it.
    if (grayscale) // palette indexes to the levels they stand for
        for (std::uint8_t& pixel : picture.Pixels)
            pixel = info.colormap[0][pixel];
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return picture;
}

std::size_t FindFrameHeader(std::span<const std::uint8_t> jpeg)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return i;
    throw std::runtime_error("no SOF0/SOF2 marker in the test file");
}

// SOF layout after the marker: length (2), precision (1), height (2), width (2), components (1),
// then per component: id (1), sampling (1), quantisation table (1).
std::vector<std::uint8_t> WithDeclaredSize(std::vector<std::uint8_t> jpeg, int width, int height)
{
    const std::size_t sof = FindFrameHeader(jpeg);
    // Both sizes are 16-bit fields, high byte first, so higher bits are dropped: a height of 20000
    // (0x4E20) is stored as 0x4E, 0x20.
    jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

std::vector<std::uint8_t> WithUndefinedQuantTable(std::vector<std::uint8_t> jpeg)
{
    const std::size_t sof = FindFrameHeader(jpeg);
    // Twelve bytes on from the 0xFF: marker 2, length 2, precision 1, height and width 4,
    // component count 1, id 1, sampling 1. Table 3 is the highest number the format allows, so the
    // header still parses.
    jpeg[sof + 12] = 3;
    return jpeg;
}

namespace {

// Where each scan (its SOS marker, header and entropy-coded data) lies in a JPEG file.
struct ScanSpan {
    std::size_t begin;
    std::size_t end;
};

std::vector<ScanSpan> FindScans(std::span<const std::uint8_t> jpeg)
{
    std::vector<ScanSpan> scans;
    std::size_t at = 2; // after SOI
    while (at + 2 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9)
            return scans;
        if (at + 4 > jpeg.size())
            break;
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const std::size_t begin = at;
        // The length counts its own two bytes but not the marker: a three-component scan header
        // says 12 and takes 14 bytes. begin stays on the marker, so tables standing before a scan
        // are not part of its span.
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data runs to the next marker other than a stuffed zero or a restart.
        while (at + 1 < jpeg.size() &&
               !(jpeg[at] == 0xFF && jpeg[at + 1] != 0x00 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
            ++at;
        // at now stands on the marker that ended the scan, which the next round reads. A file cut
        // off within its scan data fails the loop condition instead and reaches the throw.
        scans.push_back({begin, at});
    }
    throw std::runtime_error("the test file does not end with EOI");
}

// Inserts copies copies of the given scan just before the end marker.
std::vector<std::uint8_t> WithCopiesOfScan(std::vector<std::uint8_t> jpeg, ScanSpan scan, int copies)
{
    const std::vector<std::uint8_t> segment(jpeg.begin() + static_cast<std::ptrdiff_t>(scan.begin),
                                            jpeg.begin() + static_cast<std::ptrdiff_t>(scan.end));
    std::vector<std::uint8_t> repeated;
    for (int i = 0; i < copies; ++i)
        repeated.insert(repeated.end(), segment.begin(), segment.end());
    jpeg.insert(jpeg.end() - 2, repeated.begin(), repeated.end());
    return jpeg;
}

} // namespace

// The size is patched after encoding, so the scans still hold only the 16 x 16 picture's blocks,
// and the low quality keeps them short.
std::vector<std::uint8_t> ProgressiveBomb(int width, int height, bool fullChroma)
{
    return WithDeclaredSize(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 20, true, fullChroma), width, height);
}

std::vector<std::uint8_t> WithScans(std::vector<std::uint8_t> jpeg, int scans)
{
    const std::vector<ScanSpan> found = FindScans(jpeg);
    if (found.empty() || static_cast<int>(found.size()) > scans)
        throw std::runtime_error("the test file has no scan or more than asked for");
    // The last scan is repeated because the Huffman tables in force at the end of the file are the
    // ones it was coded with. With 10 scans found and 12 asked for, 2 copies are added; with 10
    // asked for, the file comes back unchanged.
    return WithCopiesOfScan(std::move(jpeg), found.back(), scans - static_cast<int>(found.size()));
}

std::vector<std::uint8_t> WithSecondScanBeforeTheEnd(std::vector<std::uint8_t> jpeg)
{
    const std::vector<ScanSpan> found = FindScans(jpeg);
    if (found.size() != 1)
        throw std::runtime_error("the test file is not a single-scan file");
    return WithCopiesOfScan(std::move(jpeg), found.front(), 1);
}
