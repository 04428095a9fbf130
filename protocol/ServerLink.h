#pragma once
// The one way datagrams leave the program: SendToServer. It reads the host text anew for every
// datagram, resolves it, makes the result the server address and sends from the endpoint.
// The server address is also what the receive side filters on: the endpoint's listener is told
// it with every send.

#include "HostAddress.h"
#include "Packets.h"
#include "UdpEndpoint.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using HostTextSource = std::function<std::string()>;

class ServerLink {
public:
    ServerLink(UdpEndpoint& endpoint, HostTextSource hostText, NameLookup lookup = LookUpHostName,
               std::uint16_t serverPort = ServerPort);

    void SendToServer(const void* record, std::size_t length);

    // The address the most recent send turned the host text into; none before the first.
    std::optional<std::uint32_t> ServerAddress() const noexcept { return serverAddress_; }

private:
    UdpEndpoint& endpoint_;
    HostTextSource hostText_;
    NameLookup lookup_;
    std::uint16_t serverPort_;
    std::optional<std::uint32_t> serverAddress_;
};
