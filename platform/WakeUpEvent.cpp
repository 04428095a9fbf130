#include "WakeUpEvent.h"

#include "Errors.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

int MakeEvent()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw EClientError(std::string("Cannot create an event descriptor: ") + std::strerror(errno));
    return fd;
}

} // namespace

WakeUpEvent::WakeUpEvent() : event_(MakeEvent()) {}

void WakeUpEvent::Signal() noexcept
{
    const std::uint64_t one = 1;
    // The counter cannot overflow in practice; a full counter is still readable, which is all
    // the waiting side needs.
    [[maybe_unused]] const ssize_t written = write(event_.Get(), &one, sizeof one);
}

void WakeUpEvent::Drain() noexcept
{
    std::uint64_t value;
    [[maybe_unused]] const ssize_t read = ::read(event_.Get(), &value, sizeof value);
}
