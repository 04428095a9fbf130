#pragma once
// Private to the screen source: where the primary monitor lies on the root window.

#include <xcb/xcb.h>

struct ScreenRect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// Whether the server speaks RandR 1.3 (the version with a primary output); asked once.
bool HasRandrPrimary(xcb_connection_t* connection);

// The CRTC rectangle of RandR's primary output, else of the first connected output that has a CRTC,
// else the whole root window. Asked anew each time, so a change of resolution shows at once.
// Width and height 0 when the server answers nothing.
ScreenRect PrimaryMonitorRect(xcb_connection_t* connection, xcb_window_t root, bool useRandr);
