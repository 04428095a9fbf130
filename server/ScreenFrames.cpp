#include "ScreenFrames.h"

#include <cstdlib>

std::vector<std::uint8_t> ScreenFrames::NextFrame()
{
    std::vector<std::uint8_t> stream;
    capture_.CaptureFrame(bitmap_, stream);
    return stream;
}

std::string ScreenFrames::Description() const
{
    const char* display = std::getenv("DISPLAY");
    return std::string("the X screen ") + (display != nullptr ? display : "(DISPLAY is not set)");
}
