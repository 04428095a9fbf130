#pragma once
// The environment for a child program that is an X client of a given display: this process's
// own, with DISPLAY replaced and, for Qt programs, the xcb platform chosen, so that a test's own
// offscreen setting does not reach the child.

#include "ChildProcess.h"

#include <string>
#include <vector>

inline std::vector<std::string> DisplayEnvironment(const std::string& display, bool qtOnXcb)
{
    if (qtOnXcb)
        return OwnEnvironment({"DISPLAY", "QT_QPA_PLATFORM"}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
    return OwnEnvironment({"DISPLAY"}, {"DISPLAY=" + display});
}
