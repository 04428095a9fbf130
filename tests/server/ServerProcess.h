#pragma once
// Runs the real client-server binary for a test: its stderr goes to a file the test reads,
// and the process is ended by its own id when the test is done with it.

#include "TempFolder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// The count of the server's last status line: "frames sent N;", none without a status line.
inline std::optional<int> LastFramesSent(const std::string& output)
{
    const std::string label = "frames sent ";
    const auto at = output.rfind(label);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoi(output.substr(at + label.size()));
}

class ServerProcess {
public:
    // command: the program and its arguments (the binary itself, or e.g. "ip netns exec ...").
    explicit ServerProcess(const std::vector<std::string>& command)
    {
        const std::string log = (logFolder_ / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const auto& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            throw std::runtime_error("cannot start " + command.front());
    }
    ~ServerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string Output() const
    {
        std::ifstream file(logFolder_ / "stderr.txt");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits until the output holds text; false when the time ran out or the process ended first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || Exited())
                return Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Sends SIGTERM and waits for the end: the exit status, or none when killed by a signal.
    std::optional<int> Terminate()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        return Wait();
    }

    // Sends SIGINT, as Ctrl+C in a terminal does, and waits for the end.
    std::optional<int> Interrupt()
    {
        if (pid_ > 0)
            kill(pid_, SIGINT);
        return Wait();
    }

    // Waits for the process to end by itself.
    std::optional<int> Wait()
    {
        if (pid_ > 0) {
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? std::optional<int>(WEXITSTATUS(status_)) : std::nullopt;
    }

private:
    bool Exited()
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    }

    TempFolder logFolder_;
    pid_t pid_ = -1;
    int status_ = 0;
};
