/*
 * Turns a peer's network-order IPv4 address and port into the dotted text that the log lines use.
 */
#include "PeerAddress.h"

#include <arpa/inet.h>

std::string AddressText(std::uint32_t address)
{
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

std::string PeerText(const PeerAddress& peer)
{
    return AddressText(peer.address) + ":" + std::to_string(peer.port);
}
