#pragma once
// An IPv4 UDP socket, closed with its owner. Failures raise ESocketError and friends.

#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>

struct ReceivedDatagram {
    std::size_t length;     // bytes the datagram really had (may exceed the buffer)
    std::uint32_t address;  // source IPv4 address, network byte order
    std::uint16_t port;     // source port, host byte order
};

class UdpSocket {
public:
    // Creates the socket: "Cannot allocate socket." when the system has none to give.
    UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to port on address (network order; 0 is all local IPv4 addresses), without address
    // reuse. Port in use: "Could not bind socket. Address and port are already in use."
    void Bind(std::uint32_t address, std::uint16_t port);
    void BindAnyAddress(std::uint16_t port) { Bind(0, port); }
    void SetBroadcast(bool enabled);
    // Asks for a receive buffer of about `bytes`; the system may grant less (rmem_max).
    void RequestReceiveBuffer(int bytes);
    // Has the kernel drop, before they take room in the receive buffer, all datagrams whose
    // source IPv4 address is not `favoured` (network order) but a random one in `sampleEvery`.
    // Replaces the filter set before at once. False when the kernel cannot filter the socket.
    bool FavourSource(std::uint32_t favoured, std::uint32_t sampleEvery) noexcept;
    // Takes the filter away: every datagram reaches the socket again.
    void FavourNoSource() noexcept;

    // Sends exactly length bytes to address (network order) at port, or raises.
    void SendTo(std::uint32_t address, std::uint16_t port, const void* data, std::size_t length);

    // Receives one waiting datagram without blocking into buffer; false when none waits.
    // A datagram longer than the buffer is cut, and its true length reported.
    bool TryReceive(void* buffer, std::size_t capacity, ReceivedDatagram& received);
    // Receives up to `count` waiting datagrams in one call without blocking, the i-th into
    // buffers + i * capacity, described in received[i]; returns how many (0 when none waits).
    // Cut datagrams as with TryReceive.
    std::size_t TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, ReceivedDatagram* received,
                               std::size_t count);

    // Stops further sends (shutdown of the sending side) before the close.
    void ShutdownSending();

    int Descriptor() const noexcept { return fd_.Get(); }
    std::uint16_t LocalPort() const;

private:
    FileDescriptor fd_;
};
