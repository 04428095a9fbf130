#include "jpeg/JpegDecompression.h"

#include "Errors.h"

#include <jerror.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {


// Blocks of a component as libjpeg allocates them for a whole-image coefficient buffer: its block
// rows and columns rounded up to its sampling factors.
std::int64_t ComponentBlocks(const jpeg_component_info& component)
{
    const auto RoundUp = [](std::int64_t value, std::int64_t multiple) {
        return (value + multiple - 1) / multiple * multiple;
    };
    return RoundUp(component.width_in_blocks, component.h_samp_factor) *
           RoundUp(component.height_in_blocks, component.v_samp_factor);
}

// The work of the scan whose header was read last. A sequential scan's band is not checked by the
// library, so it is clamped to the 64 coefficients a block has.
std::int64_t ScanWork(const jpeg_decompress_struct& info)
{
    const std::int64_t band = std::clamp(info.Se - info.Ss + 1, 1, DCTSIZE2);
    std::int64_t blocks = 0;
    for (int c = 0; c < info.comps_in_scan; ++c)
        blocks += ComponentBlocks(*info.cur_comp_info[c]);
    return blocks * (JpegScanBlockWork + band);
}

// The chroma layout the planes of a picture can be read in.
JpegChromaSampling ChromaSampling(const jpeg_decompress_struct& info)
{
    if (info.jpeg_color_space != JCS_YCbCr || info.num_components != 3)
        return {};
    const jpeg_component_info& luma = info.comp_info[0];
    const jpeg_component_info& cb = info.comp_info[1];
    const jpeg_component_info& cr = info.comp_info[2];
    if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor ||
        luma.h_samp_factor % cb.h_samp_factor != 0 || luma.v_samp_factor % cb.v_samp_factor != 0)
        return {};
    return {luma.h_samp_factor / cb.h_samp_factor, luma.v_samp_factor / cb.v_samp_factor};
}

std::int64_t CoefficientBytes(const jpeg_decompress_struct& info)
{
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += ComponentBlocks(info.comp_info[c]);
    return blocks * DCTSIZE2 * static_cast<std::int64_t>(sizeof(JCOEF));
}

// Runs a step as JpegDecode::Run does, for a decompression of its own.
template <typename Step> void Guarded(Decompression& decompression, Step& step)
{
    if (!RunGuarded(decompression.trap, step))
        ThrowJpegError(decompression.trap);
}

void StartDecompression(jpeg_decompress_struct* info, bool planes)
{
    const bool grayscale = info->jpeg_color_space == JCS_GRAYSCALE;
    info->raw_data_out = planes ? TRUE : FALSE;
    info->out_color_space = planes ? JCS_YCbCr : grayscale ? JCS_GRAYSCALE : JCS_RGB;
    info->dct_method = JDCT_FLOAT;
    info->scale_num = 1;
    info->scale_denom = 1;
    // Gray goes through the palette of at most 236 entries, dithered as libjpeg does by default.
    info->quantize_colors = grayscale && !planes ? TRUE : FALSE;
    info->two_pass_quantize = FALSE;
    info->desired_number_of_colors = 236;
    info->buffered_image = FALSE;
    jpeg_start_decompress(info);
}

} // namespace

// Called by libjpeg between its steps, at least once per scan after its header and before its
// data: a scan that passes a bound is refused before it is read.
void StopAtTheScanBounds(j_common_ptr object)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(object);
    if (info->input_scan_number > MaxJpegScans)
        ERREXIT(info, JERR_BAD_PROGRESSION);
    auto* bound = reinterpret_cast<ScanBound*>(info->progress);
    if (info->input_scan_number == bound->countedScans)
        return;
    bound->countedScans = info->input_scan_number;
    bound->work += ScanWork(*info);
    if (bound->work > MaxJpegScanWork)
        ERREXIT(info, JERR_IMAGE_TOO_BIG);
}

// Creates the object, attaches the bytes and parses the header; the bytes must outlive it.
JpegHeader OpenAndReadHeader(Decompression& decompression, std::span<const std::uint8_t> bytes)
{
    jpeg_decompress_struct* info = &decompression.info;
    jpeg_progress_mgr* progress = &decompression.bound.manager;
    bool multiScan = false;
    auto open = [info, progress, bytes, &multiScan] {
        jpeg_create_decompress(info);
        info->progress = progress; // the creation clears every field but the error manager
        jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(info, TRUE);
        multiScan = jpeg_has_multiple_scans(info) != 0;
    };
    Guarded(decompression, open);

    const std::int64_t width = info->image_width;
    const std::int64_t height = info->image_height;
    if (width > MaxJpegSide || height > MaxJpegSide || width * height * 3 > MaxJpegDecodedBytes)
        throw EJPEG(JERR_IMAGE_TOO_BIG);
    if (multiScan && CoefficientBytes(*info) > MaxJpegCoefficientBytes)
        throw EJPEG(JERR_IMAGE_TOO_BIG);
    return JpegHeader{static_cast<int>(width), static_cast<int>(height), info->jpeg_color_space == JCS_GRAYSCALE,
                      multiScan, ChromaSampling(*info)};
}


JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes)
{
    Decompression decompression;
    return OpenAndReadHeader(decompression, bytes);
}

JpegDecode::JpegDecode(const TJPEGImage& image, bool planes) : image_(image)
{
    header_ = OpenAndReadHeader(decompression_, image_.Bytes());
    if (planes && header_.Chroma == JpegChromaSampling{})
        throw std::logic_error("JpegPlaneDecoder: planes of a picture that is not YCbCr with one chroma sampling");
    auto start = [info = &decompression_.info, planes] { StartDecompression(info, planes); };
    Guarded(decompression_, start);
}

void JpegDecode::CheckReadable(const char* decoder, const char* operation) const
{
    if (failed_)
        throw std::logic_error(std::string(decoder) + "::" + operation + " after a failed decode");
    if (finished_)
        throw std::logic_error(std::string(decoder) + "::" + operation + " after Finish");
}

void JpegDecode::Fail()
{
    failed_ = true;
    ThrowJpegError(decompression_.trap);
}
