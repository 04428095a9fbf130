#include "jpeg/JpegDecoder.h"

#include "Errors.h"
#include "jpeg/JpegGuard.h"
#include "jpeg/JpegImage.h"

#include <jerror.h>
#include <jpegint.h> // the inverse DCT's methods, left out for the bands passed over

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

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

// libjpeg's progress hook with what it has counted; first, since the hook is handed a pointer to it.
struct ScanBound {
    jpeg_progress_mgr manager;
    int countedScans;
    std::int64_t work;
};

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

// One libjpeg decompression object with its error trap and scan bounds. Value-initialised so that
// destroying it is safe even when its creation failed half-way.
struct Decompression {
    JpegErrorTrap trap{};
    ScanBound bound{};
    jpeg_decompress_struct info{};

    Decompression()
    {
        info.err = InstallJpegErrorTrap(trap);
        bound.manager.progress_monitor = StopAtTheScanBounds;
    }
    ~Decompression() { jpeg_destroy_decompress(&info); }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
};

// The guarded steps hold nothing with a destructor: a fatal error leaves them by longjmp.
struct OpenStep {
    jpeg_decompress_struct* info;
    jpeg_progress_mgr* progress;
    const std::uint8_t* bytes;
    unsigned long size;
    bool multiScan;
};

void Open(void* context)
{
    auto* step = static_cast<OpenStep*>(context);
    jpeg_create_decompress(step->info);
    step->info->progress = step->progress; // the creation clears every field but the error manager
    jpeg_mem_src(step->info, step->bytes, step->size);
    jpeg_read_header(step->info, TRUE);
    step->multiScan = jpeg_has_multiple_scans(step->info) != 0;
}

struct StartStep {
    jpeg_decompress_struct* info;
    bool planes;
};

void Start(void* context)
{
    auto* step = static_cast<StartStep*>(context);
    jpeg_decompress_struct* info = step->info;
    const bool grayscale = info->jpeg_color_space == JCS_GRAYSCALE;
    info->raw_data_out = step->planes ? TRUE : FALSE;
    info->out_color_space = step->planes ? JCS_YCbCr : grayscale ? JCS_GRAYSCALE : JCS_RGB;
    info->dct_method = JDCT_FLOAT;
    info->scale_num = 1;
    info->scale_denom = 1;
    // Gray goes through the palette of at most 236 entries, dithered as libjpeg does by default.
    info->quantize_colors = grayscale && !step->planes ? TRUE : FALSE;
    info->two_pass_quantize = FALSE;
    info->desired_number_of_colors = 236;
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

struct FinishStep {
    jpeg_decompress_struct* info;
    JSAMPROW scratchRow;
};

// A skip that reaches the last row marks the input as read to its end without reading it, so
// the last row is decoded: the markers after the scan are then read by the finish.
void FinishDecompression(void* context)
{
    auto* step = static_cast<FinishStep*>(context);
    jpeg_decompress_struct* info = step->info;
    if (info->output_scanline + 1 < info->output_height)
        jpeg_skip_scanlines(info, info->output_height - 1 - info->output_scanline);
    if (info->output_scanline < info->output_height)
        jpeg_read_scanlines(info, &step->scratchRow, 1);
    jpeg_finish_decompress(info);
}

struct BandStep {
    jpeg_decompress_struct* info;
    JSAMPIMAGE planes; // one row array per component
};

void ReadBandStep(void* context)
{
    auto* step = static_cast<BandStep*>(context);
    jpeg_read_raw_data(step->info, step->planes, static_cast<JDIMENSION>(step->info->max_v_samp_factor * DCTSIZE));
}

struct PassOverStep {
    BandStep band;
    int count;
};

// Run while InverseDctLeftOut holds: the bands' coefficients are read, nothing is written.
void PassOverBands(void* context)
{
    auto* step = static_cast<PassOverStep*>(context);
    for (int i = 0; i < step->count; ++i)
        ReadBandStep(&step->band);
}

// Once every band is read or passed over, the file is read to its end.
void FinishPlanes(void* context)
{
    jpeg_finish_decompress(static_cast<jpeg_decompress_struct*>(context));
}

void NoInverseDct(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION) {}

// While it lives, the decode writes no samples: libjpeg's coefficient controller looks up each
// component's inverse DCT per call, so the bands read meanwhile cost their entropy decoding only.
// The library's own skip (jpeg_skip_scanlines) works only on rows, through its upsampler.
class InverseDctLeftOut {
public:
    explicit InverseDctLeftOut(jpeg_decompress_struct& info) : idct_(*info.idct)
    {
        std::copy(std::begin(idct_.inverse_DCT), std::end(idct_.inverse_DCT), std::begin(kept_));
        std::fill(std::begin(idct_.inverse_DCT), std::end(idct_.inverse_DCT), NoInverseDct);
    }
    ~InverseDctLeftOut() { std::copy(std::begin(kept_), std::end(kept_), std::begin(idct_.inverse_DCT)); }
    InverseDctLeftOut(const InverseDctLeftOut&) = delete;
    InverseDctLeftOut& operator=(const InverseDctLeftOut&) = delete;

private:
    jpeg_inverse_dct& idct_;
    inverse_DCT_method_ptr kept_[MAX_COMPONENTS];
};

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

void Guarded(Decompression& decompression, void (*step)(void*), void* context)
{
    if (!RunGuarded(decompression.trap, step, context))
        ThrowJpegError(decompression.trap);
}

// Creates the object, attaches the bytes and parses the header; the bytes must outlive it.
JpegHeader OpenAndReadHeader(Decompression& decompression, std::span<const std::uint8_t> bytes)
{
    OpenStep step{&decompression.info, &decompression.bound.manager, bytes.data(),
                  static_cast<unsigned long>(bytes.size()), false};
    Guarded(decompression, Open, &step);

    const jpeg_decompress_struct& info = decompression.info;
    const std::int64_t width = info.image_width;
    const std::int64_t height = info.image_height;
    if (width > MaxJpegSide || height > MaxJpegSide || width * height * 3 > MaxJpegDecodedBytes)
        throw EJPEG(JERR_IMAGE_TOO_BIG);
    if (step.multiScan && CoefficientBytes(info) > MaxJpegCoefficientBytes)
        throw EJPEG(JERR_IMAGE_TOO_BIG);
    return JpegHeader{static_cast<int>(width), static_cast<int>(height), info.jpeg_color_space == JCS_GRAYSCALE,
                      step.multiScan, ChromaSampling(info)};
}

} // namespace

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes)
{
    Decompression decompression;
    return OpenAndReadHeader(decompression, bytes);
}

namespace {
// The band memory of the last picture decoded on this thread, for the next one: a viewer decodes
// a frame several times a second, and a fresh block of 100 KB or more costs its zeroing and page
// faults each time. Only one block is kept, the size of the bands of the widest picture allowed
// at most.
thread_local std::vector<std::uint8_t> spareBandSamples;
} // namespace

struct JpegDecoder::Session {
    explicit Session(const TJPEGImage& image) : image(image) {}
    ~Session()
    {
        if (bandSamples.capacity() > spareBandSamples.capacity())
            spareBandSamples = std::move(bandSamples);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    TJPEGImage image; // keeps the compressed bytes alive while libjpeg reads them
    Decompression decompression;
    JpegHeader header;
    int components = 0;
    std::vector<std::uint8_t> row;
    const JSAMPLE* levels = nullptr; // the palette of a quantised picture: one level per index
    bool planes = false;
    // The bands kept, in KeptBands slots: band b in slot b % KeptBands. bandRows holds, slot by
    // slot and component by component, the row pointers jpeg_read_raw_data writes through.
    std::vector<std::uint8_t> bandSamples;
    std::vector<JSAMPROW> bandRows;
    JSAMPARRAY slotPlanes[KeptBands][3] = {};
    int firstKeptBand = 0; // the bands before it were passed over, or read before those were
    bool failed = false;
    bool finished = false;

    const jpeg_component_info& Component(int c) const { return decompression.info.comp_info[c]; }
    int BandRowsOf(int c) const { return Component(c).v_samp_factor * DCTSIZE; }
    int BandsRead() const
    {
        const int rowsPerBand = decompression.info.max_v_samp_factor * DCTSIZE;
        return static_cast<int>((decompression.info.output_scanline + rowsPerBand - 1) / rowsPerBand);
    }
    void AllocateBands();
};

void JpegDecoder::Session::AllocateBands()
{
    std::size_t samples = 0;
    std::size_t rows = 0;
    for (int c = 0; c < 3; ++c) {
        samples += std::size_t{Component(c).width_in_blocks} * DCTSIZE * static_cast<std::size_t>(BandRowsOf(c));
        rows += static_cast<std::size_t>(BandRowsOf(c));
    }
    // Every sample a band's rows hold is written by libjpeg before it is read: reused memory
    // needs no clearing.
    bandSamples = std::move(spareBandSamples);
    // The rows follow each other, so only the last needs slack of its own.
    if (bandSamples.size() < samples * KeptBands + PlaneRowSlack)
        bandSamples.resize(samples * KeptBands + PlaneRowSlack);
    bandRows.resize(rows * KeptBands);
    std::uint8_t* sample = bandSamples.data();
    JSAMPROW* row = bandRows.data();
    for (auto& slot : slotPlanes)
        for (int c = 0; c < 3; ++c) {
            slot[c] = row;
            const std::size_t width = std::size_t{Component(c).width_in_blocks} * DCTSIZE;
            for (int r = 0; r < BandRowsOf(c); ++r, sample += width)
                *row++ = sample;
        }
}

JpegDecoder::JpegDecoder(const TJPEGImage& image, Output output) : session_(std::make_unique<Session>(image))
{
    session_->header = OpenAndReadHeader(session_->decompression, session_->image.Bytes());
    session_->planes = output == Output::Planes;
    if (session_->planes && session_->header.Chroma == JpegChromaSampling{})
        throw std::logic_error("JpegDecoder: planes of a picture that is not YCbCr with one chroma sampling");
    StartStep start{&session_->decompression.info, session_->planes};
    Guarded(session_->decompression, Start, &start);
    const jpeg_decompress_struct& info = session_->decompression.info;
    session_->components = info.output_components;
    if (info.quantize_colors)
        session_->levels = info.colormap[0];
    if (session_->planes)
        session_->AllocateBands();
    else
        session_->row.resize(static_cast<std::size_t>(session_->header.Width) *
                             static_cast<std::size_t>(session_->components));
}

JpegDecoder::~JpegDecoder() = default;

int JpegDecoder::Width() const noexcept { return session_->header.Width; }
int JpegDecoder::Height() const noexcept { return session_->header.Height; }
int JpegDecoder::Components() const noexcept { return session_->components; }

int JpegDecoder::NextRow() const noexcept
{
    return static_cast<int>(session_->decompression.info.output_scanline);
}

void JpegDecoder::CheckReadable(const char* operation, bool planes) const
{
    if (session_->planes != planes)
        throw std::logic_error(std::string("JpegDecoder::") + operation + (planes ? " needs planes" : " needs rows"));
    if (session_->failed)
        throw std::logic_error(std::string("JpegDecoder::") + operation + " after a failed decode");
    if (session_->finished)
        throw std::logic_error(std::string("JpegDecoder::") + operation + " after Finish");
}

std::span<const std::uint8_t> JpegDecoder::ReadRow()
{
    CheckReadable("ReadRow", false);
    if (NextRow() >= Height())
        throw std::logic_error("JpegDecoder::ReadRow past the last row");
    ReadStep step{&session_->decompression.info, session_->row.data()};
    RunOrFail(Read, &step);
    if (session_->levels != nullptr)
        for (std::uint8_t& pixel : session_->row)
            pixel = session_->levels[pixel];
    return session_->row;
}

void JpegDecoder::SkipRows(int count)
{
    CheckReadable("SkipRows", false);
    if (count <= 0)
        return;
    if (session_->levels != nullptr) {
        for (const int end = std::min(NextRow() + count, Height()); NextRow() < end;)
            ReadRow();
        return;
    }
    SkipStep step{&session_->decompression.info, static_cast<JDIMENSION>(count)};
    RunOrFail(Skip, &step);
}

void JpegDecoder::Finish()
{
    CheckReadable("Finish", session_->planes);
    if (session_->planes) {
        // Before the finish, which frees the inverse DCT's methods with the decode's memory.
        SkipBands(BandCount() - BandsRead());
        session_->finished = true;
        RunOrFail(FinishPlanes, &session_->decompression.info);
        return;
    }
    session_->finished = true;
    FinishStep step{&session_->decompression.info, session_->row.data()};
    RunOrFail(FinishDecompression, &step);
}

int JpegDecoder::PlaneWidth(int component) const noexcept
{
    return static_cast<int>(session_->Component(component).downsampled_width);
}

int JpegDecoder::PlaneHeight(int component) const noexcept
{
    return static_cast<int>(session_->Component(component).downsampled_height);
}

int JpegDecoder::BandHeight(int component) const noexcept { return session_->BandRowsOf(component); }

int JpegDecoder::BandCount() const noexcept
{
    return static_cast<int>(session_->decompression.info.total_iMCU_rows);
}

int JpegDecoder::BandsRead() const noexcept { return session_->BandsRead(); }

void JpegDecoder::ReadBand()
{
    CheckReadable("ReadBand", true);
    if (BandsRead() >= BandCount())
        throw std::logic_error("JpegDecoder::ReadBand past the last band");
    BandStep step{&session_->decompression.info, session_->slotPlanes[BandsRead() % KeptBands]};
    RunOrFail(ReadBandStep, &step);
}

void JpegDecoder::SkipBands(int count)
{
    CheckReadable("SkipBands", true);
    count = std::min(count, BandCount() - BandsRead());
    if (count <= 0)
        return;
    session_->firstKeptBand = BandsRead() + count;
    PassOverStep step{{&session_->decompression.info, session_->slotPlanes[0]}, count};
    const InverseDctLeftOut leftOut(session_->decompression.info);
    RunOrFail(PassOverBands, &step);
}

namespace {

// Apart from PlaneRow, so that the message's strings cost its every call nothing.
[[noreturn, gnu::noinline]] void ThrowRowNotKept(int component, int row)
{
    throw std::out_of_range("JpegDecoder::PlaneRow: row " + std::to_string(row) + " of component " +
                            std::to_string(component) + " is not kept");
}

} // namespace

std::span<const std::uint8_t> JpegDecoder::PlaneRow(int component, int row) const
{
    // Asked for once per shown row and chroma row: one division for the band, one for the bands read.
    if (component >= 0 && component <= 2 && row >= 0) {
        const int bandRows = BandHeight(component);
        const int band = row / bandRows;
        const int bandsRead = BandsRead();
        if (band < bandsRead && band >= bandsRead - KeptBands && band >= session_->firstKeptBand)
            return {session_->slotPlanes[band % KeptBands][component][row - band * bandRows],
                    static_cast<std::size_t>(PlaneWidth(component))};
    }
    ThrowRowNotKept(component, row);
}

void JpegDecoder::RunOrFail(void (*step)(void*), void* context)
{
    if (!RunGuarded(session_->decompression.trap, step, context)) {
        session_->failed = true;
        ThrowJpegError(session_->decompression.trap);
    }
}
