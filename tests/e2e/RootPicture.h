#pragma once
// Known content on the root window of a test's X server, for the client to capture.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <xcb/xcb.h>

struct Rgb8 {
    std::uint8_t R, G, B;
};

// Paints every pixel of the root window with colourAt(x, y); returns when the server has done it.
inline void PaintRoot(const std::string& display, const std::function<Rgb8(int x, int y)>& colourAt)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        throw std::runtime_error("cannot connect to " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, screen->root, 0, nullptr);
    // In strips, each well below the core protocol's request limit.
    constexpr int StripRows = 16;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(screen->width_in_pixels) * StripRows * 4);
    for (int top = 0; top < screen->height_in_pixels; top += StripRows) {
        const int rows = std::min<int>(StripRows, screen->height_in_pixels - top);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < screen->width_in_pixels; ++x) {
                const Rgb8 c = colourAt(x, top + y);
                std::uint8_t* p = &strip[(static_cast<std::size_t>(y) * screen->width_in_pixels + static_cast<std::size_t>(x)) * 4];
                p[0] = c.B, p[1] = c.G, p[2] = c.R, p[3] = 0;
            }
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, screen->width_in_pixels,
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, screen->root_depth,
                      static_cast<std::uint32_t>(screen->width_in_pixels) * static_cast<std::uint32_t>(rows) * 4, strip.data());
    }
    xcb_free_gc(connection, gc);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // a round trip: all done
    xcb_disconnect(connection);
}
