#pragma once
// What the benchmarks of the real program share (they run in a network namespace of their own,
// RequireOwnNetwork, as the program binds the fixed ports 4000 and 5000): a private 1920x1080 Xvfb with desktop-like content, the program's children
// on it, and xdotool to use the window as a person would.

#include "ChildProcess.h"
#include "OwnNetwork.h"
#include "TestBitmaps.h"
#include "XcbTestClient.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

// Xvfb at 1920x1080 with a picture of that size on its root, by default the desktop bitmap of
// the tests.
class BusyDesktop {
public:
    static constexpr int Width = 1920;
    static constexpr int Height = 1080;

    explicit BusyDesktop(const OwnedBitmap& picture = MakeDesktopBitmap(Width, Height));
    const std::string& DisplayName() const { return server_.DisplayName(); }

private:
    XvfbServer server_;
    XcbTestClient painter_;
};

// An X client of the display, killed (by its id) and reaped when the object goes.
class DisplayChild {
public:
    DisplayChild(const std::vector<std::string>& command, const std::string& display,
                 const std::string& logPath = "/dev/null");
    pid_t Pid() const { return process_.Pid(); }
    // A "VmHWM:" or "VmRSS:" figure of /proc/<pid>/status, in MiB.
    double StatusMiB(const std::string& field) const;

private:
    ChildProcess process_;
};

// Watches the root window for a top-level window being mapped.
class MapWatch {
public:
    explicit MapWatch(const std::string& display);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // The moment the next window is mapped; throws after the limit.
    BenchClock::time_point WaitForMap(std::chrono::seconds limit);

private:
    xcb_connection_t* connection_;
};

// Runs xdotool with the arguments (shell words) on the display; throws when it fails.
void Xdotool(const std::string& display, const std::string& arguments);

// The shell words for the window titled Client, for Xdotool's arguments.
inline const std::string ClientWindowWord = "$(xdotool search --onlyvisible --name '^Client$' | head -1)";

// A failure ends the benchmark with its message instead of the process, so the X server and
// the children are still ended by their owners.
template <typename Body>
void ReportingFailure(benchmark::State& state, Body body)
{
    try {
        body();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
