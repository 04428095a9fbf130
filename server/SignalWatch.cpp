/*
 * Blocks SIGINT and SIGTERM while the object lives, so they wait on a signalfd descriptor instead
 * of ending the process.
 */
#include "SignalWatch.h"

#include "Errors.h"

#include <cerrno>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

SignalWatch::SignalWatch()
{
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &watched, &oldMask_) != 0)
        throw EClientError(std::string("Cannot block SIGINT and SIGTERM: ") + std::strerror(errno));
    fd_ = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        // Copied first, because the sigprocmask call that restores the mask may change errno.
        const int error = errno;
        sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
        throw EClientError(std::string("Cannot watch SIGINT and SIGTERM: ") + std::strerror(error));
    }
}

SignalWatch::~SignalWatch()
{
    // Taken in here, a signal that asked for the end does not strike again once unblocked.
    signalfd_siginfo taken;
    // The descriptor is non-blocking, so read fails and ends the loop once no signal is pending.
    while (read(fd_, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
    }
    close(fd_);
    sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
}
