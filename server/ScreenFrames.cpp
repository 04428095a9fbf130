#include "ScreenFrames.h"

#include "Errors.h"
#include "SessionScreen.h"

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
    // The capture opens its source at the first frame; the start-up line comes before it.
    return DescribeSessionScreen();
}
