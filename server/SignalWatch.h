#pragma once
// SIGINT and SIGTERM as a readable descriptor, so the event loop ends cleanly on either instead
// of being cut off inside a send or a file write.

#include <csignal>

class SignalWatch {
public:
    // Blocks both signals for the process (call it before any thread exists) and opens the
    // descriptor; throws EClientError when that fails. The old signal mask comes back with the
    // destructor.
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Descriptor() const noexcept { return fd_; }

private:
    int fd_ = -1;
    sigset_t oldMask_{};
};
