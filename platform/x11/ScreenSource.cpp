#include "x11/ScreenSource.h"

#include "Errors.h"
#include "x11/CursorOverlay.h"
#include "x11/ImageGrabber.h"
#include "x11/MonitorGeometry.h"
#include "x11/PixelConversion.h"
#include "x11/XcbFailure.h"
#include "x11/XcbReply.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};
using ConnectionHandle = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct RootFormat {
    PixelLayout Layout;
    int ScanlinePad = 32;
};

// The ZPixmap layout of the root window's pixels; only TrueColor and DirectColor visuals carry
// their colours in the pixel values.
RootFormat ReadRootFormat(const xcb_setup_t* setup, const xcb_screen_t* screen)
{
    RootFormat format;
    format.Layout.MostSignificantByteFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    bool formatFound = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            format.Layout.BitsPerPixel = it.data->bits_per_pixel;
            format.ScanlinePad = it.data->scanline_pad;
            formatFound = true;
        }
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0 && visual == nullptr;
         xcb_depth_next(&depth)) {
        for (auto it = xcb_depth_visuals_iterator(depth.data); it.rem > 0; xcb_visualtype_next(&it))
            if (it.data->visual_id == screen->root_visual)
                visual = it.data;
    }
    if (!formatFound || visual == nullptr ||
        (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        throw EClientError("Canvas does not allow drawing");
    format.Layout.RedMask = visual->red_mask;
    format.Layout.GreenMask = visual->green_mask;
    format.Layout.BlueMask = visual->blue_mask;
    return format;
}

bool HasCursorImages(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (extension == nullptr || !extension->present)
        return false;
    // XFixes answers nothing to a client that has not announced its version first.
    XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    return version && version->major_version >= 1;
}

} // namespace

class ScreenSource::Connection {
public:
    explicit Connection(const char* displayName)
    {
        int screenNumber = 0;
        connection_.reset(xcb_connect(displayName, &screenNumber));
        if (xcb_connection_has_error(connection_.get()))
            ThrowDisplayFailure(connection_.get());
        const xcb_setup_t* setup = xcb_get_setup(connection_.get());
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            throw EClientError("Canvas does not allow drawing");
        root_ = screens.data->root;

        const RootFormat format = ReadRootFormat(setup, screens.data);
        if (!IsBgrx(format.Layout)) {
            try {
                converter_.emplace(format.Layout);
            } catch (const std::invalid_argument&) {
                throw EClientError("Canvas does not allow drawing");
            }
        }
        randr_ = QueryRandrLevel(connection_.get());
        cursorImages_ = HasCursorImages(connection_.get());
        grabber_.emplace(connection_.get(), root_, format.Layout.BitsPerPixel, format.ScanlinePad);
    }

    ~Connection()
    {
        grabber_.reset();  // detaches the segment while the connection still stands
        // Waits for the server to let go, so the segment is gone when the source is.
        if (!xcb_connection_has_error(connection_.get()))
            std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    }

    void Grab(CaptureBitmap& bitmap)
    {
        bitmap = CaptureBitmap{};
        xcb_connection_t* connection = connection_.get();
        const ScreenRect monitor = PrimaryMonitorRect(connection, root_, randr_);
        if (monitor.Width <= 0 || monitor.Height <= 0)
            ThrowDisplayFailure(connection);

        // The cursor is asked for right behind the picture, so both answers share one round trip.
        grabber_->Request(monitor);
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
        if (cursorImages_)
            cursorCookie = xcb_xfixes_get_cursor_image(connection);
        GrabbedImage image;
        try {
            image = grabber_->Receive();
        } catch (...) {
            if (cursorCookie)
                xcb_discard_reply(connection, cursorCookie->sequence);
            throw;
        }
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (cursorCookie)
            cursor.reset(xcb_xfixes_get_cursor_image_reply(connection, *cursorCookie, nullptr));

        std::uint8_t* pixels = image.Pixels;
        std::size_t stride = image.Stride;
        if (converter_) {
            const std::size_t convertedStride = static_cast<std::size_t>(monitor.Width) * CaptureBitmap::BytesPerPixel;
            try {
                converted_.resize(convertedStride * static_cast<std::size_t>(monitor.Height));
            } catch (const std::bad_alloc&) {
                throw EClientError("Out of system resources");
            }
            converter_->Convert(image.Pixels, image.Stride, monitor.Width, monitor.Height, converted_.data(), convertedStride);
            pixels = converted_.data();
            stride = convertedStride;
        }

        if (cursor) {
            // The image's hotspot is the point that sits on the pointer.
            const CursorImage overlay{cursor->x - cursor->xhot - monitor.X, cursor->y - cursor->yhot - monitor.Y,
                                      cursor->width, cursor->height,
                                      xcb_xfixes_get_cursor_image_cursor_image(cursor.get())};
            DrawCursor(pixels, monitor.Width, monitor.Height, stride, overlay);
        }

        bitmap.Width = monitor.Width;
        bitmap.Height = monitor.Height;
        bitmap.Stride = stride;
        bitmap.Pixels = pixels;
    }

private:
    ConnectionHandle connection_;
    xcb_window_t root_ = XCB_NONE;
    RandrLevel randr_ = RandrLevel::None;
    bool cursorImages_ = false;
    std::optional<PixelConverter> converter_;
    std::vector<std::uint8_t> converted_;
    std::optional<ImageGrabber> grabber_;
};

ScreenSource::ScreenSource(const char* displayName)
    : connection_(std::make_unique<Connection>(displayName))
{
}

std::string ScreenSource::Description(const char* displayName)
{
    if (displayName == nullptr)
        displayName = std::getenv("DISPLAY");
    return std::string("the primary monitor of the X screen ") + (displayName != nullptr ? displayName : "(DISPLAY is not set)") +
           " (through xcb, with the pointer)";
}

ScreenSource::~ScreenSource() = default;

bool ScreenSource::Grab(CaptureBitmap& bitmap)
{
    connection_->Grab(bitmap);
    return true;
}
