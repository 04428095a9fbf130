#include "XcbTestClient.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>

namespace {

std::uint32_t ToMask(std::uint8_t value, std::uint32_t mask)
{
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    return (static_cast<std::uint32_t>(value) >> (8 - std::min(bits, 8))) << shift;
}

std::uint8_t FromMask(std::uint32_t pixel, std::uint32_t mask)
{
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = mask >> shift;
    return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + top / 2) / top);
}

} // namespace

XcbTestClient::XcbTestClient(const std::string& displayName)
{
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + displayName);
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem > 0; xcb_depth_next(&depth))
        for (auto it = xcb_depth_visuals_iterator(depth.data); it.rem > 0; xcb_visualtype_next(&it))
            if (it.data->visual_id == screen_->root_visual)
                visual_ = it.data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
}

XcbTestClient::~XcbTestClient()
{
    xcb_free_gc(connection_, gc_);
    xcb_disconnect(connection_);
}

std::uint32_t XcbTestClient::PixelOf(Rgb colour) const
{
    return ToMask(colour.R, visual_->red_mask) | ToMask(colour.G, visual_->green_mask) | ToMask(colour.B, visual_->blue_mask);
}

Rgb XcbTestClient::ColourOf(std::uint32_t pixel) const
{
    return Rgb{FromMask(pixel, visual_->red_mask), FromMask(pixel, visual_->green_mask), FromMask(pixel, visual_->blue_mask)};
}

void XcbTestClient::FillRectangle(int x, int y, int width, int height, Rgb colour)
{
    const std::uint32_t foreground = PixelOf(colour);
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &rectangle);
}

void XcbTestClient::PutBgrxImage(const std::vector<std::uint8_t>& pixels, int width, int height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t maximum = xcb_get_maximum_request_length(connection_) * 4 - 64;
    const int band = std::max<int>(1, static_cast<int>(maximum / rowBytes));
    for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, 24,
                      static_cast<std::uint32_t>(rowBytes * rows), pixels.data() + rowBytes * y);
    }
}

void XcbTestClient::SetRootCursor(const TestCursorShape& shape)
{
    const xcb_pixmap_t source = xcb_generate_id(connection_);
    const xcb_pixmap_t mask = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 1, source, screen_->root, static_cast<std::uint16_t>(shape.Width),
                      static_cast<std::uint16_t>(shape.Height));
    xcb_create_pixmap(connection_, 1, mask, screen_->root, static_cast<std::uint16_t>(shape.Width),
                      static_cast<std::uint16_t>(shape.Height));
    const xcb_gcontext_t bitGc = xcb_generate_id(connection_);
    std::uint32_t value = 0;
    xcb_create_gc(connection_, bitGc, source, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(shape.Width), static_cast<std::uint16_t>(shape.Height)};
    xcb_poly_fill_rectangle(connection_, source, bitGc, 1, &whole);
    xcb_poly_fill_rectangle(connection_, mask, bitGc, 1, &whole);
    value = 1;
    xcb_change_gc(connection_, bitGc, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t shown{0, 0, static_cast<std::uint16_t>(shape.MaskWidth), static_cast<std::uint16_t>(shape.MaskHeight)};
    const xcb_rectangle_t foreground{0, 0, static_cast<std::uint16_t>(shape.ForegroundWidth),
                                     static_cast<std::uint16_t>(shape.MaskHeight)};
    if (shape.MaskWidth > 0 && shape.MaskHeight > 0)
        xcb_poly_fill_rectangle(connection_, mask, bitGc, 1, &shown);
    if (shape.ForegroundWidth > 0 && shape.MaskHeight > 0)
        xcb_poly_fill_rectangle(connection_, source, bitGc, 1, &foreground);

    const xcb_cursor_t cursor = xcb_generate_id(connection_);
    auto wide = [](std::uint8_t channel) { return static_cast<std::uint16_t>(channel * 257); };
    xcb_create_cursor(connection_, cursor, source, mask, wide(shape.Foreground.R), wide(shape.Foreground.G),
                      wide(shape.Foreground.B), wide(shape.Background.R), wide(shape.Background.G),
                      wide(shape.Background.B), static_cast<std::uint16_t>(shape.HotX), static_cast<std::uint16_t>(shape.HotY));
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(connection_, cursor);
    xcb_free_gc(connection_, bitGc);
    xcb_free_pixmap(connection_, source);
    xcb_free_pixmap(connection_, mask);
    Sync();
}

void XcbTestClient::WarpPointer(int x, int y)
{
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    Sync();
}

void XcbTestClient::Sync()
{
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

Rgb CellColour(int x, int y)
{
    const int column = x / 16;
    const int row = y / 16;
    return Rgb{static_cast<std::uint8_t>((column * 37 + row * 11) % 256), static_cast<std::uint8_t>((column * 13 + row * 59 + 80) % 256),
               static_cast<std::uint8_t>((column * 71 + row * 29 + 160) % 256)};
}

void DrawCells(XcbTestClient& client, int width, int height)
{
    for (int y = 0; y < height; y += 16)
        for (int x = 0; x < width; x += 16)
            client.FillRectangle(x, y, 16, 16, CellColour(x, y));
    client.Sync();
}
