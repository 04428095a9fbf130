#include "ScreenFrames.h"

#include "Errors.h"

#include <cstdlib>

std::vector<std::uint8_t> ScreenFrames::NextFrame()
{
    std::vector<std::uint8_t> stream;
    bool grabbed = false;
    try {
        grabbed = capture_.CaptureFrame(bitmap_, stream);
    } catch (...) {
        // No Stop here to end a failed grant: the next frame asks the desktop again.
        capture_.EndCapture();
        throw;
    }
    if (!grabbed)
        throw EClientError("the screen has no picture yet (waiting for the desktop's grant or the stream's first frame)");
    return stream;
}

std::string ScreenFrames::Description() const
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0')
        return std::string("the screen of the Wayland desktop ") + wayland +
               " (the monitor it grants through its screen-cast portal and PipeWire)";
    const char* display = std::getenv("DISPLAY");
    return std::string("the primary monitor of the X screen ") + (display != nullptr ? display : "(DISPLAY is not set)") +
           " (through xcb, with the pointer)";
}
