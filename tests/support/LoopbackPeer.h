#pragma once
// A plain UDP socket on a loopback address for tests: plays the server that the endpoint talks to.

#include "FrameRecords.h"
#include "Packets.h"
#include "UdpEndpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

inline std::uint32_t Ipv4(const char* text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1)
        throw std::invalid_argument(text);
    return address.s_addr;
}

class LoopbackPeer {
public:
    explicit LoopbackPeer(const char* address = "127.0.0.1", std::uint16_t port = 0)
        : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = Ipv4(address);
        local.sin_port = htons(port);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            const int error = errno;
            if (fd_ >= 0)
                close(fd_);
            throw std::runtime_error("test peer cannot bind " + std::string(address) + ":" + std::to_string(port) +
                                     ": " + std::strerror(error) +
                                     (error == EADDRINUSE ? " (another program on this machine holds that port)" : ""));
        }
    }
    ~LoopbackPeer() { close(fd_); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t Port() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    void SendTo(std::uint16_t port, const void* data, std::size_t length,
                const char* address = "127.0.0.1") const
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = Ipv4(address);
        target.sin_port = htons(port);
        if (sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) !=
            static_cast<ssize_t>(length))
            throw std::runtime_error("test peer cannot send");
    }

    template <typename Record> void SendRecord(std::uint16_t port, const Record& record) const
    {
        SendTo(port, record.data(), record.size());
    }

    // A frame's records as a client sends them (Start twice, the chunks, Stop twice), without the
    // pauses between them.
    void SendClientFrame(std::uint16_t port, std::span<const std::uint8_t> frame) const
    {
        for (const RecordBytes& record : FrameRecords(frame, ClientToServerFrame))
            SendTo(port, record.data(), record.size());
    }

    // The next datagram, or none within the timeout.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) const
    {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        std::vector<std::uint8_t> buffer(65536);
        const ssize_t length = recv(fd_, buffer.data(), buffer.size(), 0);
        if (length < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(length));
        return buffer;
    }

private:
    int fd_;
};

// A port that was free a moment ago, so parallel test runs do not share 4000 and 5000.
inline std::uint16_t FreeUdpPort()
{
    LoopbackPeer probe("0.0.0.0");
    return probe.Port();
}

// Until the UDP socket bound to `port` has nothing left unread in the kernel (its receive queue in
// /proc/net/udp is empty): what is sent next cannot be dropped for a full buffer, however slow the
// thread that reads it. False after the timeout, or if no socket is bound to the port.
inline bool AwaitSocketDrained(std::uint16_t port,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::ifstream table("/proc/net/udp");
        std::string line;
        std::getline(table, line); // the heading
        std::optional<unsigned long> unread;
        while (std::getline(table, line)) {
            // sl local_address rem_address st tx_queue:rx_queue ..., addresses as hex ADDR:PORT
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto portAt = local.find(':'), unreadAt = queues.find(':');
            if (portAt != std::string::npos && unreadAt != std::string::npos &&
                std::stoul(local.substr(portAt + 1), nullptr, 16) == port)
                unread = std::stoul(queues.substr(unreadAt + 1), nullptr, 16);
        }
        if (unread == 0ul)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the endpoint's hand-over until `done` holds or the timeout passes.
template <typename Done>
bool PumpUntil(UdpEndpoint& endpoint, Done done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{endpoint.PendingDescriptor(), POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) == 1)
            endpoint.DeliverPending(64);
    }
    return true;
}
