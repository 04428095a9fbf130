#pragma once
// The frame capture of one X display by its name, for tests and benchmarks that stand up a server
// of their own; the program always captures the screen of its session.

#include "CaptureFrame.h"
#include "x11/ScreenSource.h"

#include <memory>
#include <string>

inline FrameCapture::OpenSource OpenDisplay(const std::string& displayName)
{
    return [displayName] { return std::make_unique<ScreenSource>(displayName.c_str()); };
}
