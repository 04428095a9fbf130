// What Client asks of a screen-cast stream, and what it gets from the producers it meets: the
// offers as literal tables, and each producer's offer filtered by Client's and fixated, as
// PipeWire does when it links the two.
#include "wayland/StreamOffer.h"

#include <spa/buffer/buffer.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/filter.h>
#include <spa/pod/iter.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Property keys have a meaning only within their object type, so the lookup takes both numbers. An
// unknown key becomes "key" and its number, which makes an unexpected property show up as a
// difference instead of being lost.
std::string KeyName(std::uint32_t objectType, std::uint32_t key)
{
    static const std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> names = {
        {{SPA_TYPE_OBJECT_Format, SPA_FORMAT_mediaType}, "mediaType"},
        {{SPA_TYPE_OBJECT_Format, SPA_FORMAT_mediaSubtype}, "mediaSubtype"},
        {{SPA_TYPE_OBJECT_Format, SPA_FORMAT_VIDEO_format}, "format"},
        {{SPA_TYPE_OBJECT_Format, SPA_FORMAT_VIDEO_size}, "size"},
        {{SPA_TYPE_OBJECT_Format, SPA_FORMAT_VIDEO_framerate}, "framerate"},
        {{SPA_TYPE_OBJECT_Format, SPA_FORMAT_VIDEO_maxFramerate}, "maxFramerate"},
        {{SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_BUFFERS_buffers}, "buffers"},
        {{SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_BUFFERS_dataType}, "dataType"},
    };
    const auto name = names.find({objectType, key});
    return name != names.end() ? name->second : "key " + std::to_string(key);
}

// A format missing from the table is printed as its number, so a layout added to the offer still
// shows up in the comparison.
std::string IdName(std::uint32_t id)
{
    static const std::map<std::uint32_t, std::string> names = {
        {SPA_VIDEO_FORMAT_BGRx, "BGRx"}, {SPA_VIDEO_FORMAT_BGRA, "BGRA"}, {SPA_VIDEO_FORMAT_RGBx, "RGBx"},
        {SPA_VIDEO_FORMAT_RGBA, "RGBA"}, {SPA_VIDEO_FORMAT_xRGB, "xRGB"}, {SPA_VIDEO_FORMAT_xBGR, "xBGR"},
        {SPA_VIDEO_FORMAT_RGB, "RGB"},   {SPA_VIDEO_FORMAT_BGR, "BGR"},
    };
    const auto name = names.find(id);
    return name != names.end() ? name->second : std::to_string(id);
}

// Turns one bare value, without a pod header, into text. The type says how to read the bytes; the
// object type and key are needed because an Id or Int can be a media type, a format, a count or a
// set of flags.
std::string ValueText(std::uint32_t objectType, std::uint32_t type, const void* body, std::uint32_t key)
{
    switch (type) {
    case SPA_TYPE_Id:
        if (objectType != SPA_TYPE_OBJECT_Format)
            return std::to_string(*static_cast<const std::uint32_t*>(body));
        if (key == SPA_FORMAT_mediaType)
            return *static_cast<const std::uint32_t*>(body) == SPA_MEDIA_TYPE_video ? "video" : "other";
        if (key == SPA_FORMAT_mediaSubtype)
            return *static_cast<const std::uint32_t*>(body) == SPA_MEDIA_SUBTYPE_raw ? "raw" : "other";
        return IdName(*static_cast<const std::uint32_t*>(body));
    case SPA_TYPE_Int:
        // Each kind of memory is the bit 1 << its SPA_DATA number, so one integer can name
        // several. Every name adds a trailing bar, and the last one is cut off: "MemPtr|MemFd|"
        // becomes "MemPtr|MemFd".
        if (objectType == SPA_TYPE_OBJECT_ParamBuffers && key == SPA_PARAM_BUFFERS_dataType) {
            const auto flags = *static_cast<const std::int32_t*>(body);
            std::string text;
            if (flags & (1 << SPA_DATA_MemPtr))
                text += "MemPtr|";
            if (flags & (1 << SPA_DATA_MemFd))
                text += "MemFd|";
            if (flags & (1 << SPA_DATA_DmaBuf))
                text += "DmaBuf|";
            return text.empty() ? "none" : text.substr(0, text.size() - 1);
        }
        return std::to_string(*static_cast<const std::int32_t*>(body));
    case SPA_TYPE_Rectangle: {
        const auto* r = static_cast<const spa_rectangle*>(body);
        return std::to_string(r->width) + "x" + std::to_string(r->height);
    }
    case SPA_TYPE_Fraction: {
        const auto* f = static_cast<const spa_fraction*>(body);
        return std::to_string(f->num) + "/" + std::to_string(f->denom);
    }
    default:
        return "?";
    }
}

// One line a property: its name, its kind of choice and its values, the default first.
std::vector<std::string> Described(const spa_pod* pod)
{
    static const std::map<std::uint32_t, std::string> choices = {
        {SPA_CHOICE_None, "fixed"}, {SPA_CHOICE_Range, "range"}, {SPA_CHOICE_Step, "step"},
        {SPA_CHOICE_Enum, "enum"},  {SPA_CHOICE_Flags, "flags"}};
    std::vector<std::string> lines;
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        std::uint32_t count = 0;
        std::uint32_t choice = 0;
        // Gives the values behind a property whether or not it is wrapped in a choice. A plain
        // value comes back as one value with SPA_CHOICE_None, so it reads "fixed"; a range holds
        // its default, minimum and maximum.
        const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
        std::string line = KeyName(object->body.type, prop->key) + ": " + choices.at(choice);
        const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY(values));
        // The values lie one after another, values->size bytes apart, with no header between them.
        for (std::uint32_t i = 0; i < count; ++i)
            line += " " + ValueText(object->body.type, values->type, body + i * values->size, prop->key);
        lines.push_back(line);
    }
    return lines;
}

TEST(StreamOffer, AsksForEveryLayoutReadHereAtMostFivePicturesASecondAndFourMappableBuffers)
{
    std::uint8_t space[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    EXPECT_EQ(Described(BuildFormatOffer(builder)),
              (std::vector<std::string>{
                  "mediaType: fixed video",
                  "mediaSubtype: fixed raw",
                  "format: enum BGRx BGRx BGRA RGBx RGBA xRGB xBGR RGB BGR",
                  "size: range 1920x1080 1x1 16384x16384",
                  "framerate: range 5/1 0/1 1000/1",
                  "maxFramerate: range 5/1 1/1 5/1",
              }));
    const auto requests = BuildBufferRequests(builder);
    EXPECT_EQ(Described(requests[0]), (std::vector<std::string>{
                                          "buffers: fixed 4",
                                          "dataType: flags MemPtr|MemFd",
                                      }));
    EXPECT_EQ(Described(requests[1]), (std::vector<std::string>{
                                          "buffers: range 4 1 2147483647",
                                          "dataType: flags MemPtr|MemFd",
                                      }));
}

// A producer's offer of a video format: BGRx at 1920x1080, its rates as given.
struct RateOffer {
    // This and rateRange are alternatives for the same framerate property; with both set,
    // ProducerFormat would add that key twice.
    std::optional<spa_fraction> fixedRate;            // framerate fixed at this
    std::optional<std::array<spa_fraction, 3>> rateRange;  // or a range: default, min, max
    std::optional<std::array<spa_fraction, 3>> maxRange;   // maxFramerate, when offered
};

// The returned pod lies in the builder's memory, so it can be used only as long as that buffer
// lives and is not written anew.
const spa_pod* ProducerFormat(spa_pod_builder& builder, const RateOffer& offer)
{
    spa_rectangle size{1920, 1080};
    spa_pod_frame frame;
    // The object is opened here and closed by the pop at the end, because which rate properties go
    // in between depends on the offer. The 0 that closes each add call ends its argument list.
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    auto rates = offer;
    if (rates.fixedRate)
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&*rates.fixedRate), 0);
    if (rates.rateRange)
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&(*rates.rateRange)[0], &(*rates.rateRange)[1],
                                                          &(*rates.rateRange)[2]),
                            0);
    if (rates.maxRange)
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_maxFramerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&(*rates.maxRange)[0], &(*rates.maxRange)[1],
                                                          &(*rates.maxRange)[2]),
                            0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// Offers MemFd and DmaBuf, while Client asks for MemPtr or MemFd. MemFd is the one kind in common,
// which is why the test below expects it alone.
const spa_pod* ProducerBuffers(spa_pod_builder& builder, int defaultCount, int least, int most)
{
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(defaultCount, least, most), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf))));
}

// The leading side's parameter filtered by the other's and fixated, as described lines; none
// when the two have nothing in common (the link fails).
std::optional<std::vector<std::string>> Linked(const spa_pod* leading, const spa_pod* other)
{
    static std::uint8_t space[4096];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
    spa_pod* result = nullptr;
    if (spa_pod_filter(&builder, &result, leading, other) < 0)
        return std::nullopt;
    spa_pod_fixate(result);
    return Described(result);
}

// Each row runs a producer's offer through Linked and compares the whole outcome. A rate fixed at
// 0/1 lies in Client's range of 0/1 to 1000/1 and stands. For maxFramerate the lower of the two
// limits wins: 30/1 against 5/1 gives 5/1, while 3/1 against 5/1 gives 3/1. Where the producer
// names no maximum, Client's 5/1 is used.
TEST(StreamOffer, EachProducerRunsAtMostFivePicturesASecondOrAsItDidWithoutIt)
{
    using Rates = std::array<spa_fraction, 3>;
    const struct {
        const char* producer;
        RateOffer offer;
        std::string framerate;
        std::string maxFramerate;
    } cases[] = {
        // Its rate fixed at 0/1 (pictures as the screen changes), its maximum up to its max_fps.
        {"xdg-desktop-portal-wlr 0.7", {spa_fraction{0, 1}, {}, Rates{{{30, 1}, {1, 1}, {30, 1}}}}, "0/1", "5/1"},
        {"GNOME 43's mutter", {spa_fraction{0, 1}, {}, Rates{{{60, 1}, {1, 1}, {60, 1}}}}, "0/1", "5/1"},
        {"a wlroots portal capped below it", {spa_fraction{0, 1}, {}, Rates{{{3, 1}, {1, 1}, {3, 1}}}}, "0/1", "3/1"},
        // No maxFramerate: its own choice stands, as before maxFramerate was asked for.
        {"a portal without maxFramerate", {spa_fraction{0, 1}, {}, {}}, "0/1", "5/1"},
        {"a producer of a ranged rate", {{}, Rates{{{30, 1}, {1, 1}, {60, 1}}}, {}}, "30/1", "5/1"},
        {"a producer of one fixed rate", {spa_fraction{60, 1}, {}, {}}, "60/1", "5/1"},
    };
    for (const auto& c : cases) {
        // Two separate buffers, since both pods must stay intact while the filter reads them; the
        // result goes into the one inside Linked.
        std::uint8_t producerSpace[1024];
        std::uint8_t clientSpace[1024];
        spa_pod_builder producerBuilder = SPA_POD_BUILDER_INIT(producerSpace, sizeof(producerSpace));
        spa_pod_builder clientBuilder = SPA_POD_BUILDER_INIT(clientSpace, sizeof(clientSpace));
        const auto linked = Linked(ProducerFormat(producerBuilder, c.offer), BuildFormatOffer(clientBuilder));
        ASSERT_TRUE(linked) << c.producer << ": no common format, the stream would never link";
        EXPECT_EQ(*linked, (std::vector<std::string>{
                               "mediaType: fixed video",
                               "mediaSubtype: fixed raw",
                               "format: fixed BGRx",
                               "size: fixed 1920x1080",
                               "framerate: fixed " + c.framerate,
                               "maxFramerate: fixed " + c.maxFramerate,
                           }))
            << c.producer;
    }
}

// PipeWire meets the producer's buffer parameter with each of Client's in turn and takes the
// first they have in common, fixated. Two ranges always have one, even where they do not meet,
// and its count can then lie outside the producer's range; each count here lies inside it. The
// side that leads the filter gives the default: PipeWire 0.3.65, linking two streams of these
// parameters, let Client's lead and gave the counts of that column.
TEST(StreamOffer, EachProducerGivesFourBuffersOrACountWithinItsOwnRange)
{
    const struct {
        const char* producer;
        int defaultCount, least, most;
        int producerLeading, clientLeading;
    } cases[] = {
        {"xdg-desktop-portal-wlr 0.7", 2, 2, 8, 4, 4},
        {"GNOME 43's mutter", 16, 2, 16, 4, 4},
        {"a producer of three to six, six by default", 6, 3, 6, 4, 4},
        {"a producer of two at most", 2, 1, 2, 2, 2},
        {"a producer of one only", 1, 1, 1, 1, 1},
        {"a producer of eight at least", 8, 8, 16, 8, 8},
        {"a producer of exactly eight", 8, 8, 8, 8, 8},
        {"a producer of sixteen at least, twenty by default", 20, 16, 64, 20, 16},
    };
    for (const auto& c : cases) {
        for (const bool clientLeads : {false, true}) {
            SCOPED_TRACE(std::string(c.producer) + (clientLeads ? ", Client's leading" : ", the producer's leading"));
            std::uint8_t producerSpace[256];
            std::uint8_t clientSpace[512];
            spa_pod_builder producerBuilder = SPA_POD_BUILDER_INIT(producerSpace, sizeof(producerSpace));
            spa_pod_builder clientBuilder = SPA_POD_BUILDER_INIT(clientSpace, sizeof(clientSpace));
            const spa_pod* producer = ProducerBuffers(producerBuilder, c.defaultCount, c.least, c.most);
            std::optional<std::vector<std::string>> linked;
            for (const spa_pod* request : BuildBufferRequests(clientBuilder))
                if ((linked = clientLeads ? Linked(request, producer) : Linked(producer, request)))
                    break;
            ASSERT_TRUE(linked) << "no buffer parameter in common: the stream would have no buffers";
            const int buffers = clientLeads ? c.clientLeading : c.producerLeading;
            EXPECT_EQ(*linked, (std::vector<std::string>{"buffers: fixed " + std::to_string(buffers),
                                                         "dataType: fixed MemFd"}));
        }
    }
}

} // namespace
