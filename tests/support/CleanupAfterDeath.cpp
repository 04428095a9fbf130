#include "CleanupAfterDeath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The watcher's script: a line read is the dismissal; the end of file, this process's end. Its
// descriptors 3 and 4 (the held one) are kept to its own end only: 3 is how a dismissal knows it
// has gone.
std::string WatcherScript(const std::string& command)
{
    return "read -r _ && exit 0; { " + command + "; } 3>&- 4>&-";
}

} // namespace

CleanupAfterDeath::CleanupAfterDeath(const std::string& command, int held)
{
    int dismissal[2], watcherEnd[2];
    if (pipe2(dismissal, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make the watcher's pipe: ") + std::strerror(errno));
    if (pipe2(watcherEnd, O_CLOEXEC) != 0) {
        const int error = errno;
        close(dismissal[0]);
        close(dismissal[1]);
        throw std::runtime_error(std::string("cannot make the watcher's pipe: ") + std::strerror(error));
    }
    const std::string script = WatcherScript(command);
    const pid_t first = fork();
    if (first == 0) {
        // Only async-signal-safe calls from here. The grandchild is the watcher: reparented at
        // once, it is no child of the test that a killer of the test's tree would find.
        if (fork() != 0)
            _exit(0);
        setsid();
        const int quiet = open("/dev/null", O_RDWR);
        // Out of the way first: the held one may have any number, 3 and 4 among them.
        const int heldCopy = held >= 0 ? fcntl(held, F_DUPFD, 10) : -1;
        if (dup2(dismissal[0], 0) < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0 || dup2(watcherEnd[1], 3) < 0 ||
            (held >= 0 && dup2(heldCopy, 4) < 0))
            _exit(127);
        // Nothing else of the test's (a bound socket, a pipe's writing end) may outlive it here.
        syscall(SYS_close_range, held >= 0 ? 5U : 4U, ~0U, 0U);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int forkError = errno;
    close(dismissal[0]);
    close(watcherEnd[1]);
    dismissal_ = dismissal[1];
    watcherEnd_ = watcherEnd[0];
    if (first < 0) {
        close(dismissal_);
        close(watcherEnd_);
        throw std::runtime_error(std::string("cannot start the watcher: fork: ") + std::strerror(forkError));
    }
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
}

CleanupAfterDeath::~CleanupAfterDeath()
{
    [[maybe_unused]] const ssize_t written = write(dismissal_, "\n", 1);
    close(dismissal_);
    // Bounded: a watcher that cannot be waited for is no reason to hang the test.
    pollfd ended{watcherEnd_, POLLIN, 0};
    char ignored;
    while (poll(&ended, 1, 10000) == 1 && read(watcherEnd_, &ignored, 1) > 0) {
    }
    close(watcherEnd_);
}
