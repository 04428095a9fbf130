#pragma once
// A program run for a test as the desktop's user, in the desktop's environment only: its stdout
// and stderr go to a file the test reads, its stdin may be a pipe the test writes, and it is
// ended by its own id.

#include "ChildProcess.h"
#include "FileDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct DesktopUser {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Name;
};

class UserProcess {
public:
    enum class Input { None, Pipe };

    // environment: KEY=VALUE, the whole environment the program gets. log: where its output goes.
    UserProcess(const DesktopUser& user, const std::vector<std::string>& environment,
                const std::vector<std::string>& command, const std::filesystem::path& log,
                Input input = Input::None);
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    std::string Output() const;
    // Writes text to the program's stdin (Input::Pipe); false when it has gone.
    bool Write(const std::string& text);
    bool Running() { return child_->Running(); }
    // Waits for the end: the exit status (128 + signal when killed), none when the time ran out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended within the grace time; the exit status.
    int Terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::filesystem::path log_;
    FileDescriptor input_{-1}; // this end of the program's stdin, with Input::Pipe
    std::optional<ChildProcess> child_;
};
