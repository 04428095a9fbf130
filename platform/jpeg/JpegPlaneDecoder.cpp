#include "jpeg/JpegPlaneDecoder.h"

#include "jpeg/JpegDecompression.h"

#include <jpegint.h> // the inverse DCT's methods, left out for the bands passed over

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

void ReadOneBand(jpeg_decompress_struct* info, JSAMPIMAGE planes)
{
    jpeg_read_raw_data(info, planes, static_cast<JDIMENSION>(info->max_v_samp_factor * DCTSIZE));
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

} // namespace

struct JpegPlaneDecoder::Session {
    Session(const TJPEGImage& image, BandMemory* bandMemory) : decode(image, true), bandMemory(bandMemory) {}
    ~Session()
    {
        if (bandMemory != nullptr && bandSamples.capacity() > bandMemory->capacity())
            *bandMemory = std::move(bandSamples);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    JpegDecode decode;
    BandMemory* bandMemory;
    // The bands kept, in KeptBands slots: band b in slot b % KeptBands. bandRows holds, slot by
    // slot and component by component, the row pointers jpeg_read_raw_data writes through.
    BandMemory bandSamples;
    std::vector<JSAMPROW> bandRows;
    JSAMPARRAY slotPlanes[KeptBands][3] = {};
    int firstKeptBand = 0; // the bands before it were passed over, or read before those were

    const jpeg_component_info& Component(int c) const { return decode.Info().comp_info[c]; }
    int BandRowsOf(int c) const { return Component(c).v_samp_factor * DCTSIZE; }
    int BandsRead() const
    {
        const int rowsPerBand = decode.Info().max_v_samp_factor * DCTSIZE;
        return static_cast<int>((decode.Info().output_scanline + rowsPerBand - 1) / rowsPerBand);
    }
    void AllocateBands();
};

void JpegPlaneDecoder::Session::AllocateBands()
{
    std::size_t samples = 0;
    std::size_t rows = 0;
    for (int c = 0; c < 3; ++c) {
        samples += std::size_t{Component(c).width_in_blocks} * DCTSIZE * static_cast<std::size_t>(BandRowsOf(c));
        rows += static_cast<std::size_t>(BandRowsOf(c));
    }
    // Every sample a band's rows hold is written by libjpeg before it is read: reused memory
    // needs no clearing.
    if (bandMemory != nullptr)
        bandSamples = std::move(*bandMemory);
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

JpegPlaneDecoder::JpegPlaneDecoder(const TJPEGImage& image, BandMemory* bandMemory)
    : session_(std::make_unique<Session>(image, bandMemory))
{
    session_->AllocateBands();
}

JpegPlaneDecoder::~JpegPlaneDecoder() = default;

int JpegPlaneDecoder::PlaneWidth(int component) const noexcept
{
    return static_cast<int>(session_->Component(component).downsampled_width);
}

int JpegPlaneDecoder::PlaneHeight(int component) const noexcept
{
    return static_cast<int>(session_->Component(component).downsampled_height);
}

int JpegPlaneDecoder::BandHeight(int component) const noexcept { return session_->BandRowsOf(component); }

int JpegPlaneDecoder::BandCount() const noexcept
{
    return static_cast<int>(session_->decode.Info().total_iMCU_rows);
}

int JpegPlaneDecoder::BandsRead() const noexcept { return session_->BandsRead(); }

void JpegPlaneDecoder::ReadBand()
{
    session_->decode.CheckReadable("JpegPlaneDecoder", "ReadBand");
    if (BandsRead() >= BandCount())
        throw std::logic_error("JpegPlaneDecoder::ReadBand past the last band");
    auto read = [info = &session_->decode.Info(), planes = session_->slotPlanes[BandsRead() % KeptBands]] {
        ReadOneBand(info, planes);
    };
    session_->decode.Run(read);
}

void JpegPlaneDecoder::SkipBands(int count)
{
    session_->decode.CheckReadable("JpegPlaneDecoder", "SkipBands");
    count = std::min(count, BandCount() - BandsRead());
    if (count <= 0)
        return;
    session_->firstKeptBand = BandsRead() + count;
    // While the inverse DCT is left out the bands' coefficients are read, nothing is written.
    auto passOver = [info = &session_->decode.Info(), planes = session_->slotPlanes[0], count] {
        for (int i = 0; i < count; ++i)
            ReadOneBand(info, planes);
    };
    const InverseDctLeftOut leftOut(session_->decode.Info());
    session_->decode.Run(passOver);
}

void JpegPlaneDecoder::Finish()
{
    session_->decode.CheckReadable("JpegPlaneDecoder", "Finish");
    // Before the finish, which frees the inverse DCT's methods with the decode's memory.
    SkipBands(BandCount() - BandsRead());
    session_->decode.Finished();
    // Once every band is read or passed over, the file is read to its end.
    auto finish = [info = &session_->decode.Info()] { jpeg_finish_decompress(info); };
    session_->decode.Run(finish);
}

namespace {

// Apart from PlaneRow, so that the message's strings cost its every call nothing.
[[noreturn, gnu::noinline]] void ThrowRowNotKept(int component, int row)
{
    throw std::out_of_range("JpegPlaneDecoder::PlaneRow: row " + std::to_string(row) + " of component " +
                            std::to_string(component) + " is not kept");
}

} // namespace

std::span<const std::uint8_t> JpegPlaneDecoder::PlaneRow(int component, int row) const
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
