#pragma once
// The one way datagrams leave the program: SendToServer. It reads the host text anew for every
// datagram, resolves it, makes the result the server address and sends from the endpoint.
// The server address is also what the receive side filters on: the endpoint's listener is told
// it with every send.
//
// SendToServer may run on another thread than the one that reads ServerAddress (the window's
// sends travel on their own thread), so the host text source must be safe to call there and the
// server address is kept atomically.

#include "HostAddress.h"
#include "HostLookup.h"
#include "Packets.h"
#include "UdpEndpoint.h"

#include <atomic>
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
    std::optional<std::uint32_t> ServerAddress() const noexcept;

private:
    UdpEndpoint& endpoint_;
    HostTextSource hostText_;
    NameLookup lookup_;
    std::uint16_t serverPort_;
    // Beyond every IPv4 address: no send has resolved one yet.
    static constexpr std::uint64_t NoAddress = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> serverAddress_{NoAddress};
};
