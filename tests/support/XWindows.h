#pragma once
// Finding, moving, closing and photographing top-level windows of a test's X server.

#include "Files.h"

#include <QImage>

#include <xcb/xcb.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

// Output of a command run with the display set, or an empty text when it failed.
inline std::string OutputOn(const std::string& display, const std::string& command)
{
    const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::unique_ptr<FILE, PipeCloser> pipe(popen(line.c_str(), "r"));
    std::string text;
    std::array<char, 256> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        text += buffer.data();
    return text;
}

// The visible window with exactly that title, waiting for it to appear; 0 when none does.
inline xcb_window_t WindowTitled(const std::string& display, const std::string& title)
{
    const std::string found = OutputOn(display, "timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$'");
    return found.empty() ? 0 : static_cast<xcb_window_t>(std::stoul(found));
}

class XConnection {
public:
    explicit XConnection(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection_) != 0) {
            xcb_disconnect(connection_);
            throw std::runtime_error("cannot connect to " + display);
        }
    }
    ~XConnection() { xcb_disconnect(connection_); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    // The window's pixels as they are on the screen now, read from the root window (no
    // compositor: whatever covers the window shows).
    QImage Grab(xcb_window_t window) const
    {
        const xcb_window_t root = Root();
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr), std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root, 0, 0),
                                            nullptr),
            std::free);
        if (!geometry || !origin)
            throw std::runtime_error("no such window");
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, origin->dst_x,
                                              origin->dst_y, geometry->width, geometry->height, ~0u),
                                nullptr),
            std::free);
        if (!image || image->depth != 24)
            throw std::runtime_error("cannot read the window's pixels from the root");
        // Depth 24 at 32 bits per pixel: B, G, R, X in memory, as QImage's RGB32.
        const QImage view(xcb_get_image_data(image.get()), geometry->width, geometry->height, geometry->width * 4,
                          QImage::Format_RGB32);
        return view.copy();
    }

    // Asks the window to close, as its close button does.
    void RequestClose(xcb_window_t window) const
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("WM_PROTOCOLS");
        message.data.data32[0] = Atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        // A round trip, not a flush: the X server drops requests still unread from a connection
        // that closes, and a close request sent just before disconnecting got lost one time in three.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_atom_t Atom(const char* name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr),
            std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_connection_t* connection_;
};
