/*
 * Starts another program, follows it and collects its end. The constructor finds the executable,
 * turns the options into an ordered list of descriptor steps, then either calls posix_spawn or,
 * when a user is given, forks and listens on a pipe for a failure report. From then on pid_ is the
 * state the methods share: positive while a child is still to be reaped, -1 otherwise. Running,
 * WaitFor, Wait, Stop and the destructor all go through Reap, which stores the status and usage
 * and resets pid_.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h> // environ

namespace {

constexpr const char* DefaultPath = "/usr/bin:/bin";

// One step in giving the child its descriptors: another descriptor, or a file opened.
struct DescriptorStep {
    int as;
    int from = -1;           // a descriptor dup'ed (or, as the same number, kept open)
    const char* path = nullptr;  // else a file opened with these flags
    int flags = 0;
};

bool Passed(const ChildOptions& options, int number)
{
    return std::any_of(options.passed.begin(), options.passed.end(),
                       [number](const PassedDescriptor& passed) { return passed.as == number; });
}

// The passed descriptors first, so one of this process's standard streams can be passed on
// before the child's own is replaced.
std::vector<DescriptorStep> DescriptorSteps(const ChildOptions& options)
{
    // The steps borrow path pointers from options, so they may be used only while options lives
    // unchanged.
    std::vector<DescriptorStep> steps;
    for (const PassedDescriptor& passed : options.passed)
        steps.push_back({passed.as, passed.descriptor});
    constexpr int written = O_WRONLY | O_CREAT | O_TRUNC;
    if (!Passed(options, STDIN_FILENO))
        steps.push_back({STDIN_FILENO, -1, "/dev/null", O_RDONLY});
    if (!Passed(options, STDOUT_FILENO))
        steps.push_back({STDOUT_FILENO, -1, options.output.stdoutPath.c_str(), written});
    if (!Passed(options, STDERR_FILENO)) {
        // One open file shared through dup2 has one write offset. Opened twice, each stream would
        // start at offset 0 and write over the other. With stdout passed in, there is no such file
        // to share, so stderr opens its own.
        if (options.output.stderrPath == options.output.stdoutPath && !Passed(options, STDOUT_FILENO))
            steps.push_back({STDERR_FILENO, STDOUT_FILENO});
        else
            steps.push_back({STDERR_FILENO, -1, options.output.stderrPath.c_str(), written});
    }
    return steps;
}

// The array ends in the null that exec expects. Its pointers lead into words, which must outlive
// it and not be changed meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The PATH of that environment, or of this process's own.
std::string SearchPath(const std::optional<std::vector<std::string>>& environment)
{
    if (!environment) {
        const char* path = std::getenv("PATH");
        return path != nullptr ? path : DefaultPath;
    }
    // Only an entry that starts with PATH= counts, and the first one wins. A given environment
    // without one falls back to DefaultPath, not to this process's PATH.
    for (const std::string& entry : *environment)
        if (entry.rfind("PATH=", 0) == 0)
            return entry.substr(5);
    return DefaultPath;
}

int SpawnWith(const std::vector<DescriptorStep>& steps, const std::string& folder, const char* path, char** argv,
              char** envp, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const DescriptorStep& step : steps) {
        if (step.path != nullptr)
            posix_spawn_file_actions_addopen(&actions, step.as, step.path, step.flags, 0644);
        else
            posix_spawn_file_actions_adddup2(&actions, step.from, step.as);
    }
    // Added after the opens, so relative output paths are resolved in this process's folder; a
    // relative program path is resolved in the new one.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int error = posix_spawn(&pid, path, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// What a forked child writes to its report pipe when it cannot go on: the stage and errno.
enum class Stage : int { Descriptors, User, Folder, Exec };
// Indexed by the Stage number that arrives through the pipe, so the order must match the enum.
const char* const StageNames[] = {"its descriptors", "the user", "the folder", "exec"};

bool Apply(const DescriptorStep& step)
{
    // dup2 onto the same number does nothing and would leave a close-on-exec flag set, so the flag
    // is cleared directly. Between different numbers the copy starts without the flag.
    if (step.path == nullptr)
        return step.from == step.as ? fcntl(step.as, F_SETFD, 0) == 0 : dup2(step.from, step.as) >= 0;
    const int opened = open(step.path, step.flags, 0644);
    if (opened < 0)
        return false;
    // When the wanted number was free, open may return just that one; going on would close the
    // descriptor that was asked for.
    if (opened == step.as)
        return true;
    const bool moved = dup2(opened, step.as) >= 0;
    close(opened);
    return moved;
}

[[noreturn]] void ReportAndExit(int report, Stage stage)
{
    // errno is saved before write can change it.
    const int what[2] = {static_cast<int>(stage), errno};
    [[maybe_unused]] const auto ignored = write(report, what, sizeof what);
    // Not exit: that would run this process's exit handlers and flush its copied stdio buffers a
    // second time.
    _exit(127);
}

// In the forked child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeAndRun(const std::vector<DescriptorStep>& steps, const ChildUser& user, const std::string& folder,
                               const char* path, char** argv, char** envp, int report)
{
    for (const DescriptorStep& step : steps)
        if (!Apply(step))
            ReportAndExit(report, Stage::Descriptors);
    // The order matters: once setuid has given up root, the groups could no longer be changed. The
    // files were opened before this, with the starting user's rights, while the folder is entered
    // with the new user's.
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
        ReportAndExit(report, Stage::User);
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        ReportAndExit(report, Stage::Folder);
    // Returns only when it fails.
    execve(path, argv, envp);
    ReportAndExit(report, Stage::Exec);
}

} // namespace

// command must hold at least the program, as front() is taken without a check.
ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options)
{
    for (const std::string& word : command)
        description_ += (description_.empty() ? "" : " ") + word;
    std::vector<std::string> words = command;
    const std::optional<std::string> path = FindOnPath(command.front(), options.environment);
    if (!path)
        throw std::runtime_error("cannot start " + description_ + ": " + command.front() + " is not on the PATH");
    std::vector<char*> argv = Pointers(words);
    std::vector<std::string> variables = options.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = Pointers(variables);
    // Without a given environment envp holds just its closing null, so environ is passed instead
    // of an empty environment.
    char** const environment = options.environment ? envp.data() : environ;
    const std::vector<DescriptorStep> steps = DescriptorSteps(options);

    if (!options.user) {
        const int error = SpawnWith(steps, options.folder, path->c_str(), argv.data(), environment, pid_);
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + description_ + ": " + std::strerror(error));
        }
        return;
    }

    // posix_spawn cannot change the user: a fork does, and a pipe closed by the exec says
    // whether the child got that far. Its end lies above every descriptor the child is given.
    int reportEnds[2];
    if (pipe2(reportEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + description_ + ": pipe2: " + std::strerror(errno));
    int highest = STDERR_FILENO;
    for (const PassedDescriptor& passed : options.passed)
        highest = std::max(highest, passed.as);
    // With a descriptor passed as 5 the report end becomes 6 or higher, with none passed 3 or
    // higher. Otherwise a dup2 in the child could replace the pipe before a failure is reported.
    const int report = fcntl(reportEnds[1], F_DUPFD_CLOEXEC, highest + 1);
    close(reportEnds[1]);
    if (report < 0) {
        close(reportEnds[0]);
        throw std::runtime_error("cannot start " + description_ + ": " + std::strerror(errno));
    }
    pid_ = fork();
    if (pid_ == 0)
        BecomeAndRun(steps, *options.user, options.folder, path->c_str(), argv.data(), environment, report);
    // Saved at once, since close and read below may overwrite errno.
    const int forkError = errno;
    // The parent's last write end must be closed, or the read below would never see the end of the
    // pipe after a successful exec.
    close(report);
    int what[2] = {0, 0};
    ssize_t got;
    // Blocks until the child's exec closes the pipe, which gives 0 bytes, or a whole two-integer
    // report arrives.
    while ((got = read(reportEnds[0], what, sizeof what)) < 0 && errno == EINTR) {
    }
    close(reportEnds[0]);
    if (pid_ < 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + description_ + ": fork: " + std::strerror(forkError));
    }
    if (got == sizeof what) {
        // A throwing constructor runs no destructor, so the failed child has to be reaped here.
        Reap(0);
        throw std::runtime_error("cannot start " + description_ + " as user " + std::to_string(options.user->uid) +
                                 ": " + StageNames[what[0]] + ": " + std::strerror(what[1]));
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(0);
    }
}

// Returns true when there is no child left to wait for. With WNOHANG, wait4 gives 0 for a child
// still running, hence false; with 0 the call blocks.
bool ChildProcess::Reap(int options)
{
    if (pid_ <= 0)
        return true;
    pid_t got;
    while ((got = wait4(pid_, &status_, options, &usage_)) < 0 && errno == EINTR) {
    }
    if (got == pid_ || got < 0) {
        // Forgotten once reaped, because the system may give the same id to another process that a
        // later signal would hit.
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
    // The child is looked at before the clock, so a zero wait still polls once. With 12 ms the
    // looks come at about 0, 5, 10 and 15 ms, and the last one gives up.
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
    // The guard matters: kill with -1 would signal every process this one may signal.
    if (pid_ > 0)
        kill(pid_, signal);
}

int ChildProcess::Stop(std::chrono::milliseconds grace)
{
    // For a child already reaped this does nothing, and WaitFor returns the stored status at once.
    Signal(SIGTERM);
    if (const std::optional<int> status = WaitFor(grace))
        return *status;
    Signal(SIGKILL);
    return Wait();
}

std::optional<int> ExitCode(int waitStatus)
{
    return WIFEXITED(waitStatus) ? std::optional<int>(WEXITSTATUS(waitStatus)) : std::nullopt;
}

int ShellStatus(int waitStatus)
{
    // An exit with 3 gives 3, an end by SIGKILL (9) gives 137. An exit with 137 looks the same
    // here; ExitCode tells the two apart.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

std::vector<std::string> OwnEnvironment(const std::vector<std::string>& without, const std::vector<std::string>& added)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Names are compared whole, so naming PATH leaves PATHEXT alone. To replace a variable,
        // name it in without as well as giving it in added, which is appended unchecked.
        if (std::find(without.begin(), without.end(), entry.substr(0, entry.find('='))) == without.end())
            entries.push_back(entry);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
}

std::optional<std::string> FindOnPath(const std::string& program, const std::optional<std::vector<std::string>>& environment)
{
    if (program.find('/') != std::string::npos)
        return program;
    std::istringstream folders(SearchPath(environment));
    // Folders are tried in order and the first match wins. Empty parts, as in "/bin::/usr/bin",
    // are skipped and do not mean the current folder.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
    return std::nullopt;
}
