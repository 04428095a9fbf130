#include "x11/MonitorGeometry.h"

#include "x11/XcbReply.h"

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

std::optional<ScreenRect> RandrMonitorRect(xcb_connection_t* connection, xcb_window_t root)
{
    // Both requests leave before either answer is awaited.
    auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, root);
    auto primaryCookie = xcb_randr_get_output_primary(connection, root);
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(connection, resourcesCookie, nullptr));
    XcbReply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(connection, primaryCookie, nullptr));
    if (!resources)
        return std::nullopt;
    const xcb_timestamp_t timestamp = resources->config_timestamp;

    if (primary && primary->output != XCB_NONE) {
        XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, primary->output, timestamp), nullptr));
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

} // namespace

bool HasRandrPrimary(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || !extension->present)
        return false;
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3), nullptr));
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 3));
}

ScreenRect PrimaryMonitorRect(xcb_connection_t* connection, xcb_window_t root, bool useRandr)
{
    if (useRandr)
        if (auto rect = RandrMonitorRect(connection, root))
            return *rect;
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!geometry)
        return {};
    return ScreenRect{0, 0, geometry->width, geometry->height};
}
