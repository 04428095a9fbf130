#include "net/UdpSocket.h"

#include "net/SocketError.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

int NewSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw EClientError("Cannot allocate socket.");
    return fd;
}

} // namespace

UdpSocket::UdpSocket() : fd_(NewSocket()) {}

void UdpSocket::Bind(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    if (bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (errno == EADDRINUSE)
            throw EClientError("Could not bind socket. Address and port are already in use.");
        ThrowSocketError(errno);
    }
}

void UdpSocket::SetBroadcast(bool enabled)
{
    const int value = enabled ? 1 : 0;
    if (setsockopt(fd_.Get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        ThrowSocketError(errno);
}

void UdpSocket::RequestReceiveBuffer(int bytes)
{
    if (setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        ThrowSocketError(errno);
}

bool UdpSocket::FavourSource(std::uint32_t favoured, std::uint32_t sampleEvery) noexcept
{
    // A classic socket filter; for a UDP socket its loads count from the UDP header, so the IPv4
    // source is reached from the network header. A word load reads in network order.
    const std::uint32_t below = std::numeric_limits<std::uint32_t>::max() / sampleEvery;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + 12)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(favoured), 3, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, below, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),                                   // dropped
        BPF_STMT(BPF_RET | BPF_K, std::numeric_limits<std::uint32_t>::max()), // kept whole
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return setsockopt(fd_.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

void UdpSocket::FavourNoSource() noexcept
{
    const int unused = 0;
    // ENOENT when no filter was attached: nothing to take away.
    setsockopt(fd_.Get(), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
}

void UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, const void* data,
                       std::size_t length)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    ssize_t sent;
    do {
        sent = sendto(fd_.Get(), data, length, 0, reinterpret_cast<const sockaddr*>(&target),
                      sizeof target);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        ThrowSocketError(errno);
    if (static_cast<std::size_t>(sent) != length)
        throw EClientError("Not all bytes sent.");
}

bool UdpSocket::TryReceive(void* buffer, std::size_t capacity, ReceivedDatagram& received)
{
    return TryReceiveMany(static_cast<std::uint8_t*>(buffer), capacity, &received, 1) == 1;
}

std::size_t UdpSocket::TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, ReceivedDatagram* received,
                                      std::size_t count)
{
    // A burst is taken in one system call rather than one per datagram.
    constexpr std::size_t MaxBatch = 64;
    count = std::min(count, MaxBatch);
    iovec pieces[MaxBatch];
    sockaddr_in sources[MaxBatch];
    mmsghdr messages[MaxBatch];
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = {buffers + i * capacity, capacity};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int taken;
    do {
        taken = recvmmsg(fd_.Get(), messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    } while (taken < 0 && errno == EINTR);
    if (taken < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        ThrowSocketError(errno);
    }
    for (int i = 0; i < taken; ++i) {
        received[i].length = messages[i].msg_len;
        if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 && received[i].length <= capacity)
            received[i].length = capacity + 1; // cut, whatever length the kernel told
        received[i].address = sources[i].sin_addr.s_addr;
        received[i].port = ntohs(sources[i].sin_port);
    }
    return static_cast<std::size_t>(taken);
}

void UdpSocket::ShutdownSending()
{
    // A UDP socket that was never connected reports ENOTCONN here; there is nothing to undo.
    shutdown(fd_.Get(), SHUT_WR);
}

std::uint16_t UdpSocket::LocalPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowSocketError(errno);
    return ntohs(address.sin_port);
}
