#pragma once
// A private X server for display tests: Xvfb on a free display number, started with -noreset so
// it survives its clients coming and going, and ended (by its process id) with the fixture.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class XvfbServer {
public:
    // Starts Xvfb with one screen of width x height at that depth plus any extra arguments
    // (e.g. {"-extension", "MIT-SHM"}) and waits until it takes connections. Throws
    // std::runtime_error, with Xvfb's own output, when it does not come up.
    XvfbServer(int width, int height, int depth, const std::vector<std::string>& extraArguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<number>", for xcb_connect or DISPLAY.
    const std::string& DisplayName() const { return displayName_; }
    pid_t Pid() const { return server_->Pid(); }

    // Runs an X client program (such as xrandr) against this display and waits for it; throws
    // std::runtime_error when it does not exit with 0.
    void RunClient(const std::vector<std::string>& command) const;

private:
    TempFolder logFolder_; // before the server, whose output it holds
    std::optional<ChildProcess> server_;
    std::string displayName_;
};
