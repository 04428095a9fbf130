#pragma once
// Xvfb for display tests: one screen with one RandR output ("screen").

#include "XServer.h"

#include <string>
#include <vector>

class XvfbServer : public XServer {
public:
    // Starts Xvfb with one screen of width x height at that depth plus any extra arguments
    // (e.g. {"-extension", "MIT-SHM"}) and waits until it takes connections. Throws
    // std::runtime_error, with Xvfb's own output, when it does not come up.
    XvfbServer(int width, int height, int depth, const std::vector<std::string>& extraArguments = {});
};
