#pragma once
// The screen this session shares, chosen in one place for every program: the desktop's
// screen-cast portal in a Wayland session ($WAYLAND_DISPLAY set, even for a window that runs
// through XWayland, whose X screen shows only X programs), else the X display $DISPLAY.

#include "PictureSource.h"

#include <functional>
#include <memory>
#include <string>

// Opens a source of the session's screen at each call; one portal carries a grant from each
// source it opens to the next.
std::function<std::unique_ptr<PictureSource>()> SessionScreens();

// What SessionScreens opens, in its source's own words (ScreenSource::Description, PortalScreenSource::Description), without
// opening it: neither the X server nor the desktop is asked anything.
std::string DescribeSessionScreen();
