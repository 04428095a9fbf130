#include "OwnNetwork.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Failure(const std::string& step) { return step + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Inside a new user namespace nobody is mapped yet: the process maps its own ids onto
// themselves, so files it makes and programs it starts keep the owner they have outside.
std::optional<std::string> MapOwnIds(uid_t user, gid_t group)
{
    if (!WriteFile("/proc/self/setgroups", "deny"))
        return Failure("cannot write /proc/self/setgroups");
    if (!WriteFile("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1\n"))
        return Failure("cannot write /proc/self/uid_map");
    if (!WriteFile("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1\n"))
        return Failure("cannot write /proc/self/gid_map");
    return std::nullopt;
}

std::optional<std::string> BringLoopbackUp()
{
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return Failure("cannot open a socket in the new network namespace");
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(probe, SIOCSIFFLAGS, &request) == 0);
    const int error = errno;
    close(probe);
    errno = error;
    return up ? std::nullopt : std::optional(Failure("cannot bring up loopback in the new network namespace"));
}

} // namespace

std::optional<std::string> EnterOwnNetwork()
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            return Failure("cannot make a network namespace");
    } else {
        const uid_t user = geteuid();
        const gid_t group = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return Failure("cannot make a user and a network namespace (not root, and unprivileged user "
                           "namespaces are not allowed here)");
        if (auto failed = MapOwnIds(user, group))
            return failed;
    }
    return BringLoopbackUp();
}

void RequireOwnNetwork()
{
    if (const auto failed = EnterOwnNetwork())
        throw std::runtime_error(*failed);
}

void EnterOwnNetworkWhenAsked()
{
    const char* asked = std::getenv("CLIENT_TEST_OWN_NETWORK");
    if (asked == nullptr || std::strcmp(asked, "1") != 0)
        return;
    if (const auto failed = EnterOwnNetwork())
        std::fprintf(stderr, "no network namespace of its own (%s): this test binds the machine's own ports\n",
                     failed->c_str());
}
