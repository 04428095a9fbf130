/*
 * Tries to connect to the display servers the environment names and closes each connection at
 * once. QT_QPA_PLATFORM decides which are tried: a value starting with xcb or wayland limits the
 * probe to that kind, another value skips it, and an empty one tries X11 first, then Wayland.
 */
#include "DisplayProbe.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

std::string_view Environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to the callers.
    return value == nullptr ? std::string_view{} : std::string_view(value);
}

bool X11Answers()
{
    if (Environment("DISPLAY").empty())
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    // xcb_connect returns an object even when it fails, so it has to be released on both paths.
    xcb_disconnect(connection);
    return connected;
}

bool WaylandAnswers()
{
    const std::string_view name = Environment("WAYLAND_DISPLAY");
    if (name.empty())
        return false;
    std::string path(name);
    // An absolute name is the socket's path itself; otherwise wayland-0 with a runtime directory
    // of /run/user/1000 gives /run/user/1000/wayland-0.
    if (!name.starts_with('/')) {
        const std::string_view runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    // A path as long as sun_path is refused too, since the copy below also needs room for the
    // terminating zero.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

std::optional<std::string> DisplayUnreachable()
{
    const std::string_view platform = Environment("QT_QPA_PLATFORM");
    const bool wantsX11 = platform.starts_with("xcb");
    const bool wantsWayland = platform.starts_with("wayland");
    if (!platform.empty() && !wantsX11 && !wantsWayland)
        return std::nullopt;
    if (!wantsWayland && X11Answers()) {
        // A platform the user chose is left as it is.
        if (platform.empty())
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        return std::nullopt;
    }
    if (!wantsX11 && WaylandAnswers()) {
        if (platform.empty())
            setenv("QT_QPA_PLATFORM", "wayland", 1);
        return std::nullopt;
    }
    if (Environment("DISPLAY").empty() && Environment("WAYLAND_DISPLAY").empty())
        return "--view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set";
    return "--view needs a display, and none answers (DISPLAY=\"" + std::string(Environment("DISPLAY")) +
           "\", WAYLAND_DISPLAY=\"" + std::string(Environment("WAYLAND_DISPLAY")) + "\")";
}
