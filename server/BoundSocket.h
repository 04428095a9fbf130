#pragma once
// The server's one UDP socket, bound to the chosen address and port; it receives from every
// client and sends every frame.

#include "net/UdpSocket.h"

#include <cstdint>
#include <memory>

// Throws EClientError ("Could not bind socket. Address and port are already in use." or the
// socket error) when the address cannot be bound.
std::unique_ptr<UdpSocket> BindServerSocket(std::uint32_t address, std::uint16_t port);
