#pragma once
// A private X server for display tests: started on a free display number that it picks itself
// (-displayfd), with -noreset so it survives its clients coming and going, and ended (by its
// process id) with the fixture. XvfbServer and XorgDummyServer say which server it is.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class XServer {
public:
    virtual ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":<number>", for xcb_connect or DISPLAY.
    const std::string& DisplayName() const { return displayName_; }
    pid_t Pid() const { return server_->Pid(); }

    // Runs an X client program (such as xrandr) against this display and waits for it; throws
    // std::runtime_error when it does not exit with 0.
    void RunClient(const std::vector<std::string>& command) const;

protected:
    XServer() = default;
    // A folder that lives as long as the server, for its log and whatever it reads.
    const TempFolder& Folder() const { return folder_; }
    // Starts command with -displayfd and -noreset added, its output into a log in Folder(), and
    // waits until it takes connections. Throws std::runtime_error, with the server's own output,
    // when it does not come up.
    void Start(std::vector<std::string> command, const std::filesystem::path& log);

private:
    TempFolder folder_;  // before the server, whose output it holds
    std::optional<ChildProcess> server_;
    std::string displayName_;
};
