#pragma once
// The screen this session shares, chosen in one place for every program: the desktop's
// screen-cast portal in a Wayland session ($WAYLAND_DISPLAY set, even for a window that runs
// through XWayland, whose X screen shows only X programs), else the X display $DISPLAY.

#include "PictureSource.h"

#include <memory>
#include <string>

class ScreenCastPortal;

// The source of the session's screen. portal carries a portal's grant from one source to the next.
std::unique_ptr<PictureSource> OpenSessionScreen(const std::shared_ptr<ScreenCastPortal>& portal);

// What OpenSessionScreen would open, in its source's own words (ScreenSource::Description, PortalScreenSource::Description), without
// opening it: neither the X server nor the desktop is asked anything.
std::string DescribeSessionScreen();
