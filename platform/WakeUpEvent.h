#pragma once
// A wake-up one thread gives another that waits in poll or an event loop: an eventfd, readable
// from the first Signal until Drain. What the wake-up is about travels beside it, under a lock of
// its owner's.

#include "FileDescriptor.h"

class WakeUpEvent {
public:
    WakeUpEvent(); // throws EClientError when the system has no descriptor to give
    int Descriptor() const noexcept { return event_.Get(); }
    void Signal() noexcept;
    void Drain() noexcept;

private:
    FileDescriptor event_;
};
