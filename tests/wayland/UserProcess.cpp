/*
 * Runs a program for a desktop user, with its output going to a log file and, when asked for, a
 * pipe held open to its stdin. Output rereads the whole log on each call; Wait and Terminate pass
 * the child's status through ShellStatus.
 */
#include "UserProcess.h"
#include "Files.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

UserProcess::UserProcess(const DesktopUser& user, const std::vector<std::string>& environment,
                         const std::vector<std::string>& command, const std::filesystem::path& log, Input input)
    : name_(command.front()), log_(log)
{
    ChildOptions options{.environment = environment, .output = {log.string(), log.string()}, .folder = "/tmp"};
    // Switching to another user takes root; otherwise the child keeps the caller's identity.
    if (getuid() == 0 && user.Uid != 0)
        options.user = ChildUser{user.Uid, user.Gid};
    FileDescriptor programEnd(-1);
    if (input == Input::Pipe) {
        int ends[2];
        // Close-on-exec keeps the writing end out of child processes; a copy held there would stop
        // the program from seeing the end of its stdin.
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe for " + name_);
        programEnd = FileDescriptor(ends[0]);
        input_ = FileDescriptor(ends[1]);
        options.passed.push_back({programEnd.Get(), STDIN_FILENO});
    }
    child_.emplace(command, options);
}

UserProcess::~UserProcess()
{
    input_ = FileDescriptor(-1); // first, so a program reading its stdin sees the end
    Terminate(std::chrono::seconds(2));
}

std::string UserProcess::Output() const
{
    return ReadText(log_);
}

bool UserProcess::Write(const std::string& text)
{
    if (input_.Get() < 0)
        return false;
    std::size_t written = 0;
    while (written < text.size()) {
        // A pipe can take less than asked, so the rest goes in further rounds.
        const ssize_t n = ::write(input_.Get(), text.data() + written, text.size() - written);
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<int> UserProcess::Wait(std::chrono::milliseconds timeout)
{
    const std::optional<int> status = child_->WaitFor(timeout);
    return status ? std::optional<int>(ShellStatus(*status)) : std::nullopt;
}

int UserProcess::Terminate(std::chrono::milliseconds grace)
{
    return ShellStatus(child_->Stop(grace));
}
