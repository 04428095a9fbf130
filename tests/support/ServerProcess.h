#pragma once
// Runs the real client-server binary for a test: its stderr goes to a file the test reads,
// and the process is ended by its own id when the test is done with it. A test that includes it
// defines CLIENT_SERVER_BINARY, the path of the binary it runs.

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The count of the server's last status line: "frames sent N;", none without a status line.
inline std::optional<int> LastFramesSent(const std::string& output)
{
    const std::string label = "frames sent ";
    const auto at = output.rfind(label);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoi(output.substr(at + label.size()));
}

// client-server's command line with these words after its name; runner, when given, is the
// command that runs it (e.g. "ip netns exec NAME").
inline std::vector<std::string> ServerCommand(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& runner = {})
{
    std::vector<std::string> command = runner;
    command.emplace_back(CLIENT_SERVER_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

class ServerProcess {
public:
    // command: the program and its arguments (the binary itself, or e.g. "ip netns exec ...").
    explicit ServerProcess(const std::vector<std::string>& command)
        : child_(command, {.output = {"/dev/null", (logFolder_ / "stderr.txt").string()}})
    {
    }

    std::string Output() const { return ReadText(logFolder_ / "stderr.txt"); }

    // Waits until the output holds text; false when the time ran out or the process ended first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !child_.Running())
                return Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Sends SIGTERM and waits for the end: the exit status, or none when killed by a signal.
    std::optional<int> Terminate()
    {
        child_.Signal(SIGTERM);
        return Wait();
    }

    // Sends SIGINT, as Ctrl+C in a terminal does, and waits for the end.
    std::optional<int> Interrupt()
    {
        child_.Signal(SIGINT);
        return Wait();
    }

    // Waits for the process to end by itself.
    std::optional<int> Wait() { return ExitCode(child_.Wait()); }

private:
    TempFolder logFolder_; // before the child, whose output it holds
    ChildProcess child_;
};
