#pragma once
// The recipe of a socket that receives a peer's frames, the client's endpoint and the server's
// alike: bound without address reuse, no broadcast, and a receive buffer with room for bursts.

#include "net/UdpSocket.h"

#include <cstdint>
#include <memory>

// The default buffer holds about 48 chunk records; whenever the reading thread is kept off the
// processor for a moment (a loaded machine, a server busy sending), a peer's burst of a frame
// would overflow it.
inline constexpr int ReceiveSocketBufferBytes = 4 << 20;

// Bound to port on address (network order; 0 is all local IPv4 addresses). Throws EClientError
// ("Could not bind socket. Address and port are already in use." or the socket error) when it
// cannot be bound.
std::unique_ptr<UdpSocket> BindReceiveSocket(std::uint32_t address, std::uint16_t port);
