#pragma once
// Private to the screen source: where the primary monitor lies on the root window.

#include <xcb/xcb.h>

struct ScreenRect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// How much of the server's layout RandR can describe.
enum class RandrLevel {
    None,           // no RandR, or older than 1.3: only the root window
    PrimaryOutput,  // 1.3 and 1.4: outputs, one of them perhaps primary, each shown by a CRTC
    Monitors,       // 1.5 and later: monitors, each a part of one output or spanning several
};

// What the server speaks; asked once.
RandrLevel QueryRandrLevel(xcb_connection_t* connection);

// The primary monitor, asked anew each time so a change of layout or resolution shows at once,
// and cut to the root window (a monitor may be declared beyond it). By level:
// - Monitors: the monitor marked primary; else the one that holds the primary output (making an
//   output primary marks the output's own monitor only, not one made with xrandr --setmonitor);
//   else the first the server lists. Qt takes its primary screen by the same two rules, so this
//   is where the window is centred.
// - PrimaryOutput, or no active monitor: the CRTC of the primary output, else of the first
//   connected output that has one.
// - else the whole root window.
// Width and height 0 when the server answers nothing.
ScreenRect PrimaryMonitorRect(xcb_connection_t* connection, xcb_window_t root, RandrLevel level);
