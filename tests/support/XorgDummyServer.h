#pragma once
// Xorg with the dummy video driver, for layouts Xvfb cannot make: sixteen RandR outputs, DUMMY0
// connected and showing 1024x768 at the start, the others off until xrandr gives them a mode.

#include "XServer.h"

#include <string>

class XorgDummyServer : public XServer {
public:
    // Why this machine cannot run one (Xorg or the driver missing, or not root, which Xorg needs
    // when no console is its own); empty when it can.
    static std::string Unavailable();

    // Starts it at depth 24 with no input devices. Throws std::runtime_error, with Xorg's log,
    // when it does not come up.
    XorgDummyServer();
};
