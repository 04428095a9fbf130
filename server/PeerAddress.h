#pragma once
// A client as the server tells it apart: its IPv4 address and port.

#include <cstdint>
#include <string>

struct PeerAddress {
    std::uint32_t address = 0; // network byte order
    std::uint16_t port = 0;
    auto operator<=>(const PeerAddress&) const = default;
};

std::string AddressText(std::uint32_t address);
std::string PeerText(const PeerAddress& peer); // "a.b.c.d:port"
