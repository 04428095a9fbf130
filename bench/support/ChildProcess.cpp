/*
 * Starts a program with its standard streams on /dev/null, polls until it ends or the limit
 * passes, and takes its processor time from the usage the kernel returns when it is reaped. A
 * failed start, a timeout and an unsuccessful end are all thrown as std::runtime_error.
 */
#include "ChildProcess.h"

#include "DisplayEnvironment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

std::string Describe(const std::vector<std::string>& command)
{
    std::ostringstream text;
    for (const std::string& word : command)
        text << (text.tellp() > 0 ? " " : "") << word;
    return text.str();
}

double Ms(const timeval& time)
{
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

} // namespace

double RunToEndCpuMs(const std::vector<std::string>& command, const std::string& display,
                     std::chrono::seconds limit)
{
    DisplayEnvironment environment(display, false);
    // These pointers borrow the strings in command, which must stay unchanged until the spawn
    // returns; the list has to end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The spawn returns its error number directly, so the message is built from that and not from
    // errno.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + Describe(command) + ": " + std::strerror(error));

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage{};
    // WNOHANG makes wait4 return 0 while the child runs. The deadline is checked only after such a
    // poll, so a child found finished counts even if slightly late.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This wait blocks until the killed child is reaped, so it does not linger as a
            // zombie.
            wait4(pid, &status, 0, &usage);
            throw std::runtime_error(Describe(command) + " did not end within " + std::to_string(limit.count()) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The message shows the raw wait status: on Linux, exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(Describe(command) + " failed (status " + std::to_string(status) + ")");
    return Ms(usage.ru_utime) + Ms(usage.ru_stime);
}

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}
