#include "wayland/PipeWireStream.h"

#include "Errors.h"
#include "wayland/StreamMeta.h"
#include "wayland/StreamOffer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* StreamEndedMessage = "The shared screen's stream ended (the monitor is gone or sharing was stopped).";
constexpr const char* NoPipeWireMessage = "PipeWire is not running, so the shared screen cannot be received.";

// Largest cursor image asked for as metadata, in pixels a side.
constexpr int LargestCursor = 256;

// pw_init is process-wide, so several streams share one call; a second thread arriving meanwhile
// waits in call_once until it is done.
void InitialisePipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The time between pictures a producer keeps at its most frequent; 0/1 says it keeps no rate.
std::optional<StreamPacing::Clock::duration> LeastBetweenPictures(spa_fraction maxFramerate)
{
    if (maxFramerate.num == 0 || maxFramerate.denom == 0)
        return std::nullopt;
    return std::chrono::duration_cast<StreamPacing::Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(maxFramerate.denom) / maxFramerate.num));
}

} // namespace

// PipeWire keeps pointers to these tables and hooks instead of copying them, so they live on the
// heap for as long as the stream. Defining the struct here keeps PipeWire's own types out of the
// header.
struct PipeWireStream::Listeners {
    pw_stream_events streamEvents{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    spa_hook stream{};
    spa_hook core{};
    spa_hook registry{};
};

PipeWireStream::PipeWireStream(int remoteDescriptor, std::uint32_t node, bool cursorAsMetadata)
    : node_(node), cursorAsMetadata_(cursorAsMetadata), listeners_(std::make_unique<Listeners>())
{
    InitialisePipeWire();
    listeners_->streamEvents.version = PW_VERSION_STREAM_EVENTS;
    listeners_->streamEvents.state_changed = [](void* self, pw_stream_state old, pw_stream_state state, const char* error) {
        OnStateChanged(self, old, state, error);
    };
    listeners_->streamEvents.param_changed = &PipeWireStream::OnParamChanged;
    listeners_->streamEvents.add_buffer = &PipeWireStream::OnAddBuffer;
    listeners_->streamEvents.remove_buffer = &PipeWireStream::OnRemoveBuffer;
    listeners_->streamEvents.process = &PipeWireStream::OnProcess;
    listeners_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    listeners_->coreEvents.error = &PipeWireStream::OnCoreError;
    listeners_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    listeners_->registryEvents.global_remove = &PipeWireStream::OnGlobalRemoved;

    loop_ = pw_thread_loop_new("screen-cast", nullptr);
    if (loop_ != nullptr)
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        close(remoteDescriptor);
        Release();
        throw EClientError(NoPipeWireMessage);
    }
    pw_thread_loop_lock(loop_);
    wake_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireStream::OnWake, this);
    core_ = wake_ != nullptr ? pw_context_connect_fd(context_, remoteDescriptor, nullptr, 0) : nullptr;  // owns the descriptor from here
    if (wake_ == nullptr)
        close(remoteDescriptor);
    if (core_ != nullptr) {
        pw_core_add_listener(core_, &listeners_->core, &listeners_->coreEvents, this);
        // A producer that goes away (the portal's backend ends, sharing is revoked) only pauses
        // the stream; the end of its node says so.
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        if (registry_ != nullptr)
            pw_registry_add_listener(registry_, &listeners_->registry, &listeners_->registryEvents, this);
        stream_ = pw_stream_new(core_, "Client screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    int connected = -1;
    if (stream_ != nullptr) {
        pw_stream_add_listener(stream_, &listeners_->stream, &listeners_->streamEvents, this);
        std::uint8_t space[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
        const spa_pod* params[] = {BuildFormatOffer(builder)};
        connected = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                      params, 1);
    }
    pw_thread_loop_unlock(loop_);
    if (connected < 0) {
        Release();
        throw EClientError(NoPipeWireMessage);
    }
}

PipeWireStream::~PipeWireStream()
{
    Release();
}

void PipeWireStream::Release() noexcept
{
    // The thread first, so that no callback runs while its objects go.
    if (loop_ != nullptr)
        pw_thread_loop_stop(loop_);
    if (wake_ != nullptr)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
    if (stream_ != nullptr)
        pw_stream_destroy(stream_);
    if (registry_ != nullptr)
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_ != nullptr)
        pw_core_disconnect(core_);
    if (context_ != nullptr)
        pw_context_destroy(context_);
    if (loop_ != nullptr)
        pw_thread_loop_destroy(loop_);
    wake_ = nullptr;
    stream_ = nullptr;
    registry_ = nullptr;
    core_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
}

void PipeWireStream::GiveBack()
{
    // The loan ends before the loop's lock is taken. OnRemoveBuffer may be waiting in Forget for
    // this very buffer while its thread holds that lock; the other order would leave both waiting
    // for each other.
    if (!frames_.GiveBack())
        return;
    pw_thread_loop_lock(loop_);
    // Asked again under the lock, because Forget may have removed the handle since GiveBack
    // returned true; then there is nothing to queue.
    while (const void* handle = frames_.TakeReturned())
        pw_stream_queue_buffer(stream_, static_cast<pw_buffer*>(const_cast<void*>(handle)));
    pw_thread_loop_unlock(loop_);
}

void PipeWireStream::Taken()
{
    pw_thread_loop_lock(loop_);
    Apply(pacing_.Taken(StreamPacing::Clock::now()));
    pw_thread_loop_unlock(loop_);
}

void PipeWireStream::Apply(const StreamPacing::Step& step)
{
    if (step.Running != running_ && stream_ != nullptr) {
        pw_stream_set_active(stream_, step.Running);
        running_ = step.Running;
    }
    if (step.WakeAt) {
        // The loop's timers run on the monotonic clock, as steady_clock does.
        const auto since = step.WakeAt->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec at{};
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        timespec once{};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), wake_, &at, &once, true);
    }
}

void PipeWireStream::OnWake(void* self, std::uint64_t)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    stream->Apply(stream->pacing_.Woken(StreamPacing::Clock::now()));
}

std::optional<std::string> PipeWireStream::Failure() const
{
    std::lock_guard lock(failureMutex_);
    return failure_;
}

void PipeWireStream::Fail(const std::string& message)
{
    std::lock_guard lock(failureMutex_);
    // The first reason is kept: an error followed by a disconnection is still reported as the
    // error.
    if (!failure_)
        failure_ = message;
}

void PipeWireStream::OnStateChanged(void* self, int, int state, const char* error)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    switch (state) {
    case PW_STREAM_STATE_ERROR:
        stream->Fail(error != nullptr && *error != '\0'
                         ? std::string("The shared screen's stream failed: ") + error + "."
                         : std::string(StreamEndedMessage));
        break;
    case PW_STREAM_STATE_UNCONNECTED:
        stream->Fail(StreamEndedMessage);
        break;
    case PW_STREAM_STATE_STREAMING:
        stream->streamed_ = true;
        stream->pacing_.Streaming(StreamPacing::Clock::now());
        break;
    default:
        break;
    }
}

void PipeWireStream::OnParamChanged(void* self, std::uint32_t id, const spa_pod* param)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    if (param == nullptr || id != SPA_PARAM_Format)
        return;
    spa_video_info_raw info{};
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        pw_stream_set_error(stream->stream_, -EINVAL, "not a raw video format");
        return;
    }
    stream->format_ = FormatOfSpaVideo(info.format);
    stream->width_ = static_cast<int>(info.size.width);
    stream->height_ = static_cast<int>(info.size.height);
    if (!stream->format_ || stream->width_ <= 0 || stream->height_ <= 0) {
        pw_stream_set_error(stream->stream_, -EINVAL, "a pixel format that cannot be read");
        return;
    }
    stream->pacing_.ProducerKeeps(LeastBetweenPictures(info.max_framerate));

    std::uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    const spa_pod* params[4];
    std::uint32_t count = 0;
    for (const spa_pod* request : BuildBufferRequests(builder))
        params[count++] = request;
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    if (stream->cursorAsMetadata_) {
        const auto metaSize = [](int side) {
            return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
        };
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(metaSize(64), metaSize(1), metaSize(LargestCursor))));
    }
    pw_stream_update_params(stream->stream_, params, count);
}

void PipeWireStream::OnAddBuffer(void* self, pw_buffer*)
{
    static_cast<PipeWireStream*>(self)->frames_.Added();
}

void PipeWireStream::OnRemoveBuffer(void* self, pw_buffer* buffer)
{
    // The pw_buffer's address is the handle, the same one OnProcess gives to Hold, so Forget can
    // match it.
    static_cast<PipeWireStream*>(self)->frames_.Forget(buffer);
}

void PipeWireStream::OnProcess(void* self)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    // Only the newest buffer matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream->stream_)) {
        if (newest != nullptr)
            pw_stream_queue_buffer(stream->stream_, newest);
        newest = next;
    }
    if (newest == nullptr)
        return;
    spa_buffer* buffer = newest->buffer;

    if (stream->cursorAsMetadata_) {
        if (const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor); meta != nullptr && meta->data != nullptr) {
            ReadCursorMeta(*static_cast<const spa_meta_cursor*>(meta->data), meta->size, stream->cursor_);
            stream->frames_.PublishCursor(stream->cursor_);
        }
    }

    // A buffer may carry only news of the pointer, or a picture the producer marks as broken.
    const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted = header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
    const auto picture = !corrupted && stream->format_
                             ? PictureIn(buffer->n_datas > 0 ? &buffer->datas[0] : nullptr, stream->width_,
                                         stream->height_, LayoutOf(*stream->format_).BytesPerPixel)
                             : std::variant<PictureRegion, NoPicture, UnusableBuffer>(NoPicture{});
    const auto* region = std::get_if<PictureRegion>(&picture);
    if (region == nullptr) {
        if (const auto* unusable = std::get_if<UnusableBuffer>(&picture); unusable != nullptr && !stream->unusableTold_) {
            // Once: a producer that sends one such buffer likely sends them all.
            std::fprintf(stderr, "screen-cast stream: skipping buffers that cannot be read: %s\n",
                         unusable->Reason.c_str());
            stream->unusableTold_ = true;
        }
        pw_stream_queue_buffer(stream->stream_, newest);
        return;
    }
    const StreamBuffer frame{newest, static_cast<const std::uint8_t*>(buffer->datas[0].data) + region->Offset,
                             region->Stride, stream->width_, stream->height_, *stream->format_};
    for (const void* handle : stream->frames_.Hold(frame))
        if (handle != nullptr)
            pw_stream_queue_buffer(stream->stream_, static_cast<pw_buffer*>(const_cast<void*>(handle)));
    stream->Apply(stream->pacing_.PictureCame(StreamPacing::Clock::now()));
}

// Errors on objects other than the core are ignored. -EPIPE means the connection broke: after
// streaming it reads as the stream's end, before it as PipeWire not running. Another error after
// streaming is passed on with its own text.
void PipeWireStream::OnCoreError(void* self, std::uint32_t id, int, int result, const char* message)
{
    if (id != PW_ID_CORE)
        return;
    auto* stream = static_cast<PipeWireStream*>(self);
    if (result == -EPIPE || !stream->streamed_)
        stream->Fail(result == -EPIPE && stream->streamed_ ? std::string(StreamEndedMessage) : std::string(NoPipeWireMessage));
    else
        stream->Fail(std::string("The shared screen's stream failed: ") + (message != nullptr ? message : "") + ".");
}

void PipeWireStream::OnGlobalRemoved(void* self, std::uint32_t id)
{
    auto* stream = static_cast<PipeWireStream*>(self);
    if (id == stream->node_)
        stream->Fail(StreamEndedMessage);
}
