#pragma once
// Another program run by a test or a benchmark: started with its output where the caller wants
// it, waited for with a bound, and killed (by its own id) and reaped when the object goes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// Where a child's output goes.
struct ChildOutput {
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
};

class ChildProcess {
public:
    // Starts command (argv[0] searched on PATH) with stdin from /dev/null and the environment
    // given (nullptr: this process's own). Throws std::runtime_error when it cannot start.
    ChildProcess(const std::vector<std::string>& command, char** environment = nullptr, const ChildOutput& output = {});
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
