#include "wayland/StreamOffer.h"

#include "wayland/StreamPixels.h"

#include <spa/buffer/buffer.h> // SPA_DATA_MemFd, SPA_DATA_MemPtr
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <limits>

const spa_pod* BuildFormatOffer(spa_pod_builder& builder)
{
    spa_rectangle defaultSize{1920, 1080};
    spa_rectangle smallest{1, 1};
    spa_rectangle largest{16384, 16384};
    spa_fraction defaultRate{StreamPicturesPerSecond, 1};
    spa_fraction slowest{0, 1};
    spa_fraction fastest{1000, 1};
    spa_fraction slowestMax{1, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    const std::vector<StreamPixelFormat> offered = OfferedStreamFormats();
    spa_pod_builder_id(&builder, SpaVideoFormatOf(offered.front()));  // the default, then the choices
    for (StreamPixelFormat format : offered)
        spa_pod_builder_id(&builder, SpaVideoFormatOf(format));
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest), 0);
    // Any rate, as today's producers fix it (wlroots' and GNOME's portals at 0/1): asking for a
    // fixed one would find no common format with them.
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &slowest, &fastest), 0);
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &slowestMax, &defaultRate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

std::array<const spa_pod*, 2> BuildBufferRequests(spa_pod_builder& builder)
{
    // PipeWire meets the producer's count with each request in turn and takes the first they
    // have in common. Two ranges always have one, even where they do not meet: a default pulled
    // up to the higher least count, then down to the lower most, which can lie below what the
    // producer allows (a producer of 8 to 16 met with 4 to 4 got 4). So first StreamBuffers as a
    // single value, in common only where the producer's range holds it; else any count, which
    // leaves a count within the producer's range: StreamBuffers pulled into it where Client's
    // request leads the filter (PipeWire 0.3.65 linking two streams), else the producer's default.
    // Shared memory only: a DMA-BUF may live where it cannot be mapped.
    constexpr int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    const auto* exactly = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_Int(StreamBuffers), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
    const auto* anyCount = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(StreamBuffers, 1, std::numeric_limits<std::int32_t>::max()),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
    return {exactly, anyCount};
}
