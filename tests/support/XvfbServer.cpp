#include "XvfbServer.h"
#include "Files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto StartTimeout = std::chrono::seconds(30);
constexpr auto StopTimeout = std::chrono::seconds(5);

// Forks and executes argv with stdout and stderr into the log file; keepOpen stays open in the
// child. Everything the child needs is prepared before the fork.
pid_t Spawn(const std::vector<std::string>& arguments, int logFile, int keepOpen)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(logFile, STDOUT_FILENO);
        dup2(logFile, STDERR_FILENO);
        if (keepOpen >= 0)
            fcntl(keepOpen, F_SETFD, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    return pid;
}

// Waits for the child until the deadline; true when it has exited.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status)
{
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& extraArguments)
{
    char logTemplate[] = "/tmp/xvfb-test-XXXXXX";
    const int logFile = mkstemp(logTemplate);
    if (logFile < 0)
        throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    logPath_ = logTemplate;

    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0) {
        close(logFile);
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    // -displayfd: Xvfb picks a free display number and writes it there once it takes connections.
    std::vector<std::string> arguments{"Xvfb",       "-displayfd", std::to_string(displayPipe[1]),
                                       "-screen",    "0",          std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
                                       "-noreset",   "-nolisten",  "tcp"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    try {
        pid_ = Spawn(arguments, logFile, displayPipe[1]);
    } catch (...) {
        close(logFile);
        close(displayPipe[0]);
        close(displayPipe[1]);
        throw;
    }
    close(logFile);
    close(displayPipe[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{displayPipe[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        const ssize_t got = read(displayPipe[0], buffer, sizeof buffer);
        if (got <= 0)
            break;  // Xvfb ended before it was ready
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(displayPipe[0]);
    if (number.empty() || number.back() != '\n') {
        kill(pid_, SIGKILL);
        int status = 0;
        WaitUntil(pid_, std::chrono::steady_clock::now() + StopTimeout, status);
        const std::string log = ReadText(logPath_);
        unlink(logPath_.c_str());
        throw std::runtime_error("Xvfb did not start: " + log);
    }
    number.pop_back();
    displayName_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    int status = 0;
    kill(pid_, SIGTERM);
    if (!WaitUntil(pid_, std::chrono::steady_clock::now() + StopTimeout, status)) {
        kill(pid_, SIGKILL);
        WaitUntil(pid_, std::chrono::steady_clock::now() + StopTimeout, status);
    }
    unlink(logPath_.c_str());
}

void XvfbServer::RunClient(const std::vector<std::string>& command) const
{
    std::vector<std::string> arguments{"env", "DISPLAY=" + displayName_};
    arguments.insert(arguments.end(), command.begin(), command.end());
    char logTemplate[] = "/tmp/xvfb-client-XXXXXX";
    const int logFile = mkstemp(logTemplate);
    if (logFile < 0)
        throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    pid_t pid = -1;
    try {
        pid = Spawn(arguments, logFile, -1);
    } catch (...) {
        close(logFile);
        unlink(logTemplate);
        throw;
    }
    close(logFile);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string log = ReadText(logTemplate);
    unlink(logTemplate);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("'" + command.front() + "' failed on " + displayName_ + ": " + log);
}
