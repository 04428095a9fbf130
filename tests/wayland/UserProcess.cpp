#include "UserProcess.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeAndRun(const DesktopUser& user, char** argv, char** envp, int output, int input)
{
    if (input >= 0)
        dup2(input, STDIN_FILENO);
    else
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    if (getuid() == 0 && user.Uid != 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.Gid) != 0 || setuid(user.Uid) != 0)
            _exit(126);
    }
    if (chdir("/tmp") != 0)
        _exit(126);
    execve(argv[0], argv, envp);
    static const char message[] = "cannot run the program\n";
    [[maybe_unused]] const auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
}

// The program's path as found on the environment's PATH (execve searches nothing).
std::string Resolved(const std::string& program, const std::vector<std::string>& environment)
{
    if (program.find('/') != std::string::npos)
        return program;
    std::string path = "/usr/bin:/bin";
    for (const auto& entry : environment)
        if (entry.rfind("PATH=", 0) == 0)
            path = entry.substr(5);
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');)
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
    throw std::runtime_error(program + " is not installed");
}

} // namespace

UserProcess::UserProcess(const DesktopUser& user, const std::vector<std::string>& environment,
                         const std::vector<std::string>& command, const std::filesystem::path& log, Input input)
    : name_(command.front()), log_(log)
{
    std::vector<std::string> arguments = command;
    arguments.front() = Resolved(command.front(), environment);
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        throw std::runtime_error("cannot write " + log.string());
    int pipeEnds[2] = {-1, -1};
    if (input == Input::Pipe && pipe2(pipeEnds, O_CLOEXEC) != 0) {
        close(output);
        throw std::runtime_error("cannot make a pipe for " + name_);
    }
    pid_ = fork();
    if (pid_ == 0)
        BecomeAndRun(user, argv.data(), envp.data(), output, pipeEnds[0]);
    close(output);
    if (pipeEnds[0] >= 0)
        close(pipeEnds[0]);
    input_ = pipeEnds[1];
    if (pid_ < 0) {
        if (input_ >= 0)
            close(input_);
        throw std::runtime_error("cannot start " + name_);
    }
}

UserProcess::~UserProcess()
{
    if (input_ >= 0)
        close(input_);
    if (pid_ > 0)
        Terminate(std::chrono::seconds(2));
}

std::string UserProcess::Output() const
{
    std::ifstream file(log_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool UserProcess::Write(const std::string& text)
{
    if (input_ < 0)
        return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool UserProcess::Running()
{
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ > 0;
}

std::optional<int> UserProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return StatusOf(status_);
}

int UserProcess::Terminate(std::chrono::milliseconds grace)
{
    if (Running())
        kill(pid_, SIGTERM);
    if (const auto status = Wait(grace))
        return *status;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return StatusOf(status_);
}
