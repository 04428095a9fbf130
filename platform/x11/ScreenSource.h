#pragma once
// The picture of the primary monitor, with the pointer drawn in, from an X server.

#include "PictureSource.h"

#include <memory>
#include <string>

class ScreenSource final : public PictureSource {
public:
    // Connects to the display of that name (nullptr: $DISPLAY). Throws EClientError("Canvas does
    // not allow drawing") when there is no display to be had.
    explicit ScreenSource(const char* displayName = nullptr);
    ~ScreenSource();
    ScreenSource(const ScreenSource&) = delete;
    ScreenSource& operator=(const ScreenSource&) = delete;

    // Fills bitmap with the primary monitor as it is now (see PrimaryMonitorRect: RandR's primary
    // monitor, or the primary output on a server without monitors, else the whole root window,
    // asked anew at every call) and the cursor the screen shows composited over it with its
    // hotspot on the pointer, cut off at the monitor's edges. The pixels are lent (see
    // CaptureBitmap). Throws EClientError: "Canvas does not allow drawing" when the server gives
    // no picture, "Out of system resources" when there is no memory for it. An X server always
    // has a picture: never returns false.
    bool Grab(CaptureBitmap& bitmap) override;
    bool ReopenAfterFailure() const noexcept override { return true; }

    // What a source of that display (nullptr: $DISPLAY) would say it shares; connects to nothing.
    static std::string Description(const char* displayName);

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};
