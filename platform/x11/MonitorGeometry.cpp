#include "x11/MonitorGeometry.h"

#include "x11/XcbReply.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <xcb/randr.h>

namespace {

std::optional<ScreenRect> CrtcRect(xcb_connection_t* connection, xcb_randr_crtc_t crtc, xcb_timestamp_t timestamp)
{
    XcbReply<xcb_randr_get_crtc_info_reply_t> info(
        xcb_randr_get_crtc_info_reply(connection, xcb_randr_get_crtc_info(connection, crtc, timestamp), nullptr));
    if (!info || info->status != XCB_RANDR_SET_CONFIG_SUCCESS || info->width == 0 || info->height == 0)
        return std::nullopt;
    return ScreenRect{info->x, info->y, info->width, info->height};
}

xcb_randr_output_t PrimaryOutput(xcb_connection_t* connection, xcb_randr_get_output_primary_cookie_t cookie)
{
    XcbReply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(connection, cookie, nullptr));
    return primary ? primary->output : XCB_NONE;
}

std::optional<ScreenRect> MonitorRect(xcb_connection_t* connection, xcb_window_t root)
{
    // Both requests leave before either answer is awaited.
    auto monitorsCookie = xcb_randr_get_monitors(connection, root, 1);
    const xcb_randr_output_t primaryOutput = PrimaryOutput(connection, xcb_randr_get_output_primary(connection, root));
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(connection, monitorsCookie, nullptr));
    if (!monitors)
        return std::nullopt;

    const xcb_randr_monitor_info_t* marked = nullptr;
    const xcb_randr_monitor_info_t* holdingPrimaryOutput = nullptr;
    const xcb_randr_monitor_info_t* first = nullptr;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* monitor = it.data;
        if (monitor->width == 0 || monitor->height == 0)
            continue;
        if (first == nullptr)
            first = monitor;
        if (monitor->primary && marked == nullptr)
            marked = monitor;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(monitor);
        const xcb_randr_output_t* outputsEnd = outputs + xcb_randr_monitor_info_outputs_length(monitor);
        if (primaryOutput != XCB_NONE && holdingPrimaryOutput == nullptr &&
            std::find(outputs, outputsEnd, primaryOutput) != outputsEnd)
            holdingPrimaryOutput = monitor;
    }
    const xcb_randr_monitor_info_t* chosen = marked != nullptr ? marked : holdingPrimaryOutput != nullptr ? holdingPrimaryOutput : first;
    if (chosen == nullptr)
        return std::nullopt;
    return ScreenRect{chosen->x, chosen->y, chosen->width, chosen->height};
}

std::optional<ScreenRect> OutputRect(xcb_connection_t* connection, xcb_window_t root)
{
    // Both requests leave before either answer is awaited.
    auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, root);
    const xcb_randr_output_t primaryOutput = PrimaryOutput(connection, xcb_randr_get_output_primary(connection, root));
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(connection, resourcesCookie, nullptr));
    if (!resources)
        return std::nullopt;
    const xcb_timestamp_t timestamp = resources->config_timestamp;

    if (primaryOutput != XCB_NONE) {
        XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, primaryOutput, timestamp), nullptr));
        if (output && output->crtc != XCB_NONE)
            if (auto rect = CrtcRect(connection, output->crtc, timestamp))
                return rect;
    }

    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_randr_get_output_info(connection, outputs[i], timestamp));
    std::optional<ScreenRect> found;
    // Every reply is collected, also after the first match, so none is left queued.
    for (auto cookie : cookies) {
        XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(connection, cookie, nullptr));
        if (found || !output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE)
            continue;
        found = CrtcRect(connection, output->crtc, timestamp);
    }
    return found;
}

ScreenRect CutTo(const ScreenRect& rect, int rootWidth, int rootHeight)
{
    const int left = std::max(rect.X, 0);
    const int top = std::max(rect.Y, 0);
    const int right = std::min(rect.X + rect.Width, rootWidth);
    const int bottom = std::min(rect.Y + rect.Height, rootHeight);
    if (right <= left || bottom <= top)
        return {};
    return ScreenRect{left, top, right - left, bottom - top};
}

} // namespace

RandrLevel QueryRandrLevel(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || !extension->present)
        return RandrLevel::None;
    // The server answers with the lower of its version and the one asked for.
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version)
        return RandrLevel::None;
    const auto atLeast = [&version](unsigned minor) {
        return version->major_version > 1 || (version->major_version == 1 && version->minor_version >= minor);
    };
    return atLeast(5) ? RandrLevel::Monitors : atLeast(3) ? RandrLevel::PrimaryOutput : RandrLevel::None;
}

ScreenRect PrimaryMonitorRect(xcb_connection_t* connection, xcb_window_t root, RandrLevel level)
{
    auto geometryCookie = xcb_get_geometry(connection, root);
    std::optional<ScreenRect> monitor;
    if (level == RandrLevel::Monitors)
        monitor = MonitorRect(connection, root);
    if (!monitor && level != RandrLevel::None)
        monitor = OutputRect(connection, root);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    if (!geometry)
        return {};
    if (!monitor)
        return ScreenRect{0, 0, geometry->width, geometry->height};
    return CutTo(*monitor, geometry->width, geometry->height);
}
