#include "jpeg/JpegEncoder.h"

#include "CaptureBitmap.h"
#include "Errors.h"
#include "jpeg/JpegGuard.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <jerror.h>

namespace {

// A destination manager that writes into a std::vector. jpeg_mem_dest is no use here: after a
// fatal error its grown buffer is already freed, and it cannot keep a buffer from frame to frame.
struct VectorDestination {
    jpeg_destination_mgr manager;
    std::vector<std::uint8_t>* stream;
    std::size_t initialSize;
    bool outOfMemory;
};

VectorDestination& DestinationOf(j_compress_ptr compressor)
{
    return *reinterpret_cast<VectorDestination*>(compressor->dest);
}

// The library calls these through C frames, so nothing may be thrown from them: a failed growth
// is marked and reported as a fatal library error, which the error trap turns into a longjmp.
bool Resize(VectorDestination& destination, std::size_t size) noexcept
{
    try {
        destination.stream->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    destination.outOfMemory = true;
    return false;
}

void InitDestination(j_compress_ptr compressor)
{
    VectorDestination& destination = DestinationOf(compressor);
    if (!Resize(destination, destination.initialSize))
        ERREXIT1(compressor, JERR_OUT_OF_MEMORY, 0);
    destination.manager.next_output_byte = destination.stream->data();
    destination.manager.free_in_buffer = destination.stream->size();
}

// Called when the whole buffer is full, whatever free_in_buffer says.
boolean EmptyOutputBuffer(j_compress_ptr compressor)
{
    VectorDestination& destination = DestinationOf(compressor);
    const std::size_t used = destination.stream->size();
    if (!Resize(destination, used * 2))
        ERREXIT1(compressor, JERR_OUT_OF_MEMORY, 0);
    destination.manager.next_output_byte = destination.stream->data() + used;
    destination.manager.free_in_buffer = destination.stream->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr compressor)
{
    VectorDestination& destination = DestinationOf(compressor);
    destination.stream->resize(destination.stream->size() - destination.manager.free_in_buffer);  // shrinks only
}

// One libjpeg compression object with its error trap, for one file. Value-initialised so that
// destroying it is safe even when its creation failed half-way.
struct Compression {
    JpegErrorTrap trap{};
    jpeg_compress_struct info{};

    Compression() { info.err = InstallJpegErrorTrap(trap); }
    ~Compression() { jpeg_destroy_compress(&info); }
    Compression(const Compression&) = delete;
    Compression& operator=(const Compression&) = delete;
};

// The steps run under the error trap. They hold no object with a destructor, since a fatal
// error leaves them by longjmp.
struct CompressStep {
    jpeg_compress_struct* compressor;
    jpeg_destination_mgr* destination;
    JSAMPROW* rows;
    const CaptureBitmap* bitmap;
    int quality;
};

void Create(void* context)
{
    jpeg_create_compress(static_cast<jpeg_compress_struct*>(context));
}

void Compress(void* context)
{
    auto* step = static_cast<CompressStep*>(context);
    jpeg_compress_struct* compressor = step->compressor;
    compressor->dest = step->destination;
    compressor->image_width = static_cast<JDIMENSION>(step->bitmap->Width);
    compressor->image_height = static_cast<JDIMENSION>(step->bitmap->Height);
    // The grabbed B,G,R,X rows go in as they are: a test proves the file's bytes equal those of
    // the same pixels handed over as R,G,B, and the copy into R,G,B rows is saved.
    compressor->input_components = 4;
    compressor->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(compressor);
    compressor->dct_method = JDCT_FLOAT;
    jpeg_set_quality(compressor, step->quality, TRUE);
    jpeg_start_compress(compressor, TRUE);
    const JDIMENSION height = compressor->image_height;
    while (compressor->next_scanline < height)
        jpeg_write_scanlines(compressor, step->rows + compressor->next_scanline,
                             height - compressor->next_scanline);
    jpeg_finish_compress(compressor);
}

} // namespace

struct JpegEncoder::Session {
    VectorDestination destination;
    std::vector<JSAMPROW> rows;
    std::size_t lastSize = 0;
};

JpegEncoder::JpegEncoder(int quality) : quality_(quality), session_(std::make_unique<Session>()) {}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::Encode(const CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream)
{
    stream.clear();
    if (bitmap.Width <= 0 || bitmap.Height <= 0)
        return;

    Session& session = *session_;
    try {
        session.rows.resize(static_cast<std::size_t>(bitmap.Height));
    } catch (const std::bad_alloc&) {
        throw EClientError("Out of system resources");
    }
    for (int y = 0; y < bitmap.Height; ++y)
        session.rows[static_cast<std::size_t>(y)] =
            const_cast<JSAMPROW>(bitmap.Pixels + static_cast<std::size_t>(y) * bitmap.Stride);

    // Sized from the previous frame, so the stream seldom grows while it is written.
    session.destination = VectorDestination{
        {nullptr, 0, InitDestination, EmptyOutputBuffer, TermDestination}, &stream,
        std::max<std::size_t>(session.lastSize + session.lastSize / 4, 16 * 1024), false};

    // The compression object lives for this one file and goes on every path.
    Compression compression;
    if (!RunGuarded(compression.trap, Create, &compression.info))
        ThrowJpegError(compression.trap);
    CompressStep step{&compression.info, &session.destination.manager, session.rows.data(), &bitmap, quality_};
    if (!RunGuarded(compression.trap, Compress, &step)) {
        stream.clear();
        if (session.destination.outOfMemory)
            throw EClientError("Out of memory while expanding memory stream");
        ThrowJpegError(compression.trap);
    }
    session.lastSize = stream.size();
}
