#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h> // environ

ChildProcess::ChildProcess(const std::vector<std::string>& command, char** environment, const ChildOutput& output)
{
    for (const std::string& word : command)
        description_ += (description_.empty() ? "" : " ") + word;
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(),
                                   environment != nullptr ? environment : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + description_ + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(0);
    }
}

bool ChildProcess::Reap(int options)
{
    if (pid_ <= 0)
        return true;
    pid_t got;
    while ((got = wait4(pid_, &status_, options, &usage_)) < 0 && errno == EINTR) {
    }
    if (got == pid_ || got < 0) {
        pid_ = -1;
        return true;
    }
    return false;
}

bool ChildProcess::Running()
{
    return !Reap(WNOHANG);
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ChildProcess::Wait()
{
    Reap(0);
    return status_;
}

void ChildProcess::Signal(int signal) const
{
    if (pid_ > 0)
        kill(pid_, signal);
}

std::optional<int> ExitCode(int waitStatus)
{
    return WIFEXITED(waitStatus) ? std::optional<int>(WEXITSTATUS(waitStatus)) : std::nullopt;
}
