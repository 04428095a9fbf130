#include "jpeg/JpegDecoder.h"

#include "Errors.h"
#include "jpeg/JpegGuard.h"
#include "jpeg/JpegImage.h"

#include <jerror.h>

#include <stdexcept>
#include <vector>

namespace {

// One libjpeg decompression object with its error trap. Value-initialised so that destroying it
// is safe even when its creation failed half-way.
struct Decompression {
    JpegErrorTrap trap{};
    jpeg_decompress_struct info{};

    Decompression() { info.err = InstallJpegErrorTrap(trap); }
    ~Decompression() { jpeg_destroy_decompress(&info); }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
};

// The guarded steps hold nothing with a destructor: a fatal error leaves them by longjmp.
struct OpenStep {
    jpeg_decompress_struct* info;
    const std::uint8_t* bytes;
    unsigned long size;
    bool multiScan;
};

void Open(void* context)
{
    auto* step = static_cast<OpenStep*>(context);
    jpeg_create_decompress(step->info);
    jpeg_mem_src(step->info, step->bytes, step->size);
    jpeg_read_header(step->info, TRUE);
    step->multiScan = jpeg_has_multiple_scans(step->info) != 0;
}

void Start(void* context)
{
    auto* info = static_cast<jpeg_decompress_struct*>(context);
    const bool grayscale = info->jpeg_color_space == JCS_GRAYSCALE;
    info->out_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
    info->dct_method = JDCT_FLOAT;
    info->scale_num = 1;
    info->scale_denom = 1;
    info->quantize_colors = FALSE;
    info->buffered_image = FALSE;
    jpeg_start_decompress(info);
}

struct ReadStep {
    jpeg_decompress_struct* info;
    JSAMPROW row;
};

void Read(void* context)
{
    auto* step = static_cast<ReadStep*>(context);
    jpeg_read_scanlines(step->info, &step->row, 1);
}

struct SkipStep {
    jpeg_decompress_struct* info;
    JDIMENSION count;
};

void Skip(void* context)
{
    auto* step = static_cast<SkipStep*>(context);
    jpeg_skip_scanlines(step->info, step->count);
}

void Guarded(Decompression& decompression, void (*step)(void*), void* context)
{
    if (!RunGuarded(decompression.trap, step, context))
        ThrowJpegError(decompression.trap);
}

// Creates the object, attaches the bytes and parses the header; the bytes must outlive it.
JpegHeader OpenAndReadHeader(Decompression& decompression, std::span<const std::uint8_t> bytes)
{
    OpenStep step{&decompression.info, bytes.data(), static_cast<unsigned long>(bytes.size()), false};
    Guarded(decompression, Open, &step);

    const jpeg_decompress_struct& info = decompression.info;
    const std::int64_t width = info.image_width;
    const std::int64_t height = info.image_height;
    if (width > MaxJpegSide || height > MaxJpegSide || width * height * 3 > MaxJpegDecodedBytes)
        throw EJPEG(JERR_IMAGE_TOO_BIG);
    return JpegHeader{static_cast<int>(width), static_cast<int>(height),
                      info.jpeg_color_space == JCS_GRAYSCALE, step.multiScan};
}

} // namespace

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes)
{
    Decompression decompression;
    return OpenAndReadHeader(decompression, bytes);
}

struct TJpegDecoder::Session {
    explicit Session(const TJPEGImage& image) : image(image) {}

    TJPEGImage image; // keeps the compressed bytes alive while libjpeg reads them
    Decompression decompression;
    JpegHeader header;
    int components = 0;
    std::vector<std::uint8_t> row;
    bool failed = false;
};

TJpegDecoder::TJpegDecoder(const TJPEGImage& image) : session_(std::make_unique<Session>(image))
{
    session_->header = OpenAndReadHeader(session_->decompression, session_->image.Bytes());
    Guarded(session_->decompression, Start, &session_->decompression.info);
    session_->components = session_->decompression.info.output_components;
    session_->row.resize(static_cast<std::size_t>(session_->header.Width) *
                         static_cast<std::size_t>(session_->components));
}

TJpegDecoder::~TJpegDecoder() = default;

int TJpegDecoder::Width() const noexcept { return session_->header.Width; }
int TJpegDecoder::Height() const noexcept { return session_->header.Height; }
int TJpegDecoder::Components() const noexcept { return session_->components; }

int TJpegDecoder::NextRow() const noexcept
{
    return static_cast<int>(session_->decompression.info.output_scanline);
}

std::span<const std::uint8_t> TJpegDecoder::ReadRow()
{
    if (session_->failed)
        throw std::logic_error("TJpegDecoder::ReadRow after a failed decode");
    if (NextRow() >= Height())
        throw std::logic_error("TJpegDecoder::ReadRow past the last row");
    ReadStep step{&session_->decompression.info, session_->row.data()};
    RunOrFail(Read, &step);
    return session_->row;
}

void TJpegDecoder::SkipRows(int count)
{
    if (session_->failed)
        throw std::logic_error("TJpegDecoder::SkipRows after a failed decode");
    if (count <= 0)
        return;
    SkipStep step{&session_->decompression.info, static_cast<JDIMENSION>(count)};
    RunOrFail(Skip, &step);
}

void TJpegDecoder::RunOrFail(void (*step)(void*), void* context)
{
    if (!RunGuarded(session_->decompression.trap, step, context)) {
        session_->failed = true;
        ThrowJpegError(session_->decompression.trap);
    }
}
