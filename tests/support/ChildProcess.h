#pragma once
// Another program run by a test or a benchmark: started with its output where the caller wants
// it, waited for with a bound, and killed (by its own id) and reaped when the object goes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// Where a child's output goes: files made afresh. The same path for both makes one file, with
// stdout and stderr in the order they were written.
struct ChildOutput {
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
};

// A descriptor of this process that the child gets as its descriptor number `as`.
struct PassedDescriptor {
    int descriptor;
    int as;
};

// The user a child started by root runs as.
struct ChildUser {
    uid_t uid;
    gid_t gid;
};

// Callers name what differs from the defaults with designated initializers; each member's "{}"
// keeps -Wmissing-field-initializers quiet about the others.
struct ChildOptions {
    // KEY=VALUE each: the child's whole environment; none: this process's own.
    std::optional<std::vector<std::string>> environment{};
    ChildOutput output{};
    // Given the number 0, 1 or 2, a passed descriptor takes the place of /dev/null or the file
    // there; the same number on both sides keeps this process's descriptor open in the child.
    std::vector<PassedDescriptor> passed{};
    // The folder it starts in; empty: this process's.
    std::string folder{};
    std::optional<ChildUser> user{};
};

class ChildProcess {
public:
    // Starts command (argv[0] searched on the PATH of the child's environment) with stdin from
    // /dev/null. Throws std::runtime_error when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& command, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& Description() const { return description_; }

    // Whether it still runs (reaping it when it has ended).
    bool Running();
    // Waits at most within for its end: the wait status, or none when it still runs.
    std::optional<int> WaitFor(std::chrono::milliseconds within);
    // Waits for its end however long it takes: the wait status.
    int Wait();
    void Signal(int signal) const;
    // SIGTERM, and SIGKILL when it has not ended within grace: the wait status.
    int Stop(std::chrono::milliseconds grace);

    // The processor time it and its threads used, once it has ended.
    const rusage& Usage() const { return usage_; }

private:
    bool Reap(int options);

    pid_t pid_ = -1;
    int status_ = 0;
    rusage usage_{};
    std::string description_;
};

// The exit status of a wait status, or none when the program was ended by a signal.
std::optional<int> ExitCode(int waitStatus);
// The status as a shell gives it: the exit status, or 128 + the signal that ended the program.
int ShellStatus(int waitStatus);

// This process's environment without the variables named, with the KEY=VALUE entries added at its end.
std::vector<std::string> OwnEnvironment(const std::vector<std::string>& without, const std::vector<std::string>& added = {});

// The path of program on the PATH of that environment (none: this process's); a program named
// with a slash is taken as it is. None when no folder of that PATH holds such an executable.
std::optional<std::string> FindOnPath(const std::string& program,
                                      const std::optional<std::vector<std::string>>& environment = std::nullopt);
