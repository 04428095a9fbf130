#include "XServer.h"
#include "DisplayEnvironment.h"
#include "Files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr auto StartTimeout = std::chrono::seconds(30);
constexpr auto StopTimeout = std::chrono::milliseconds(5000);

// What the server writes to its -displayfd once it takes connections: the display number and a
// newline; less when it ends or the time runs out before.
std::string DisplayNumberFrom(int displayFd)
{
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{displayFd, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        const ssize_t got = read(displayFd, buffer, sizeof buffer);
        if (got <= 0)
            break;  // the server ended before it was ready
        number.append(buffer, static_cast<std::size_t>(got));
    }
    return number;
}

} // namespace

void XServer::Start(std::vector<std::string> command, const std::filesystem::path& log)
{
    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    // -displayfd: the server picks a free display number and writes it there once it takes connections.
    command.insert(command.begin() + 1, {"-displayfd", std::to_string(displayPipe[1]), "-noreset"});
    const std::string program = command.front();
    try {
        server_.emplace(command, ChildOptions{.output = {log.string(), log.string()}, .passed = {{displayPipe[1], displayPipe[1]}}});
    } catch (...) {
        close(displayPipe[0]);
        close(displayPipe[1]);
        throw;
    }
    close(displayPipe[1]);
    std::string number = DisplayNumberFrom(displayPipe[0]);
    close(displayPipe[0]);
    if (number.empty() || number.back() != '\n') {
        server_.reset();
        throw std::runtime_error(program + " did not start: " + ReadText(log.string()));
    }
    number.pop_back();
    displayName_ = ":" + number;
}

XServer::~XServer()
{
    if (server_)
        server_->Stop(StopTimeout);
}

void XServer::RunClient(const std::vector<std::string>& command) const
{
    const TempFolder logFolder;
    const std::string log = (logFolder / "client.log").string();
    ChildProcess client(command, {.environment = DisplayEnvironment(displayName_, false), .output = {log, log}});
    if (ExitCode(client.Wait()) != 0)
        throw std::runtime_error("'" + command.front() + "' failed on " + displayName_ + ": " + ReadText(log));
}
