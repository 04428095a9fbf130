#include "jpeg/JpegDecoder.h"

#include "jpeg/JpegDecompression.h"

#include <stdexcept>
#include <vector>

namespace {

// A skip that reaches the last row marks the input as read to its end without reading it, so
// the last row is decoded: the markers after the scan are then read by the finish.
void FinishDecompression(jpeg_decompress_struct* info, JSAMPROW scratchRow)
{
    if (info->output_scanline + 1 < info->output_height)
        jpeg_skip_scanlines(info, info->output_height - 1 - info->output_scanline);
    if (info->output_scanline < info->output_height)
        jpeg_read_scanlines(info, &scratchRow, 1);
    jpeg_finish_decompress(info);
}

} // namespace

struct JpegDecoder::Session {
    explicit Session(const TJPEGImage& image) : decode(image, false) {}

    JpegDecode decode;
    int components = 0;
    std::vector<std::uint8_t> row;
    const JSAMPLE* levels = nullptr; // the palette of a quantised picture: one level per index
};

JpegDecoder::JpegDecoder(const TJPEGImage& image) : session_(std::make_unique<Session>(image))
{
    const jpeg_decompress_struct& info = session_->decode.Info();
    session_->components = info.output_components;
    if (info.quantize_colors)
        session_->levels = info.colormap[0];
    session_->row.resize(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(session_->components));
}

JpegDecoder::~JpegDecoder() = default;

int JpegDecoder::Width() const noexcept { return session_->decode.Header().Width; }
int JpegDecoder::Height() const noexcept { return session_->decode.Header().Height; }
int JpegDecoder::Components() const noexcept { return session_->components; }

int JpegDecoder::NextRow() const noexcept
{
    return static_cast<int>(session_->decode.Info().output_scanline);
}

std::span<const std::uint8_t> JpegDecoder::ReadRow()
{
    session_->decode.CheckReadable("JpegDecoder", "ReadRow");
    if (NextRow() >= Height())
        throw std::logic_error("JpegDecoder::ReadRow past the last row");
    auto read = [info = &session_->decode.Info(), row = session_->row.data()]() mutable {
        jpeg_read_scanlines(info, &row, 1);
    };
    session_->decode.Run(read);
    if (session_->levels != nullptr)
        for (std::uint8_t& pixel : session_->row)
            pixel = session_->levels[pixel];
    return session_->row;
}

void JpegDecoder::SkipRows(int count)
{
    session_->decode.CheckReadable("JpegDecoder", "SkipRows");
    if (count <= 0)
        return;
    if (session_->levels != nullptr) {
        for (const int end = std::min(NextRow() + count, Height()); NextRow() < end;)
            ReadRow();
        return;
    }
    auto skip = [info = &session_->decode.Info(), count = static_cast<JDIMENSION>(count)] {
        jpeg_skip_scanlines(info, count);
    };
    session_->decode.Run(skip);
}

void JpegDecoder::Finish()
{
    session_->decode.CheckReadable("JpegDecoder", "Finish");
    session_->decode.Finished();
    auto finish = [info = &session_->decode.Info(), row = session_->row.data()] { FinishDecompression(info, row); };
    session_->decode.Run(finish);
}
