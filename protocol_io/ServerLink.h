#pragma once
// The one way datagrams leave the program. A handler's sends begin with Resolve: its host text
// turned into an address once, which becomes the server address; every record of that handler
// then goes there with SendToServer, so a host typed meanwhile never splits what one handler
// sends. The server address is also what the receive side filters on: the endpoint's listener is
// told it with every lookup.
//
// Resolve and SendToServer run on the sending thread, ServerAddress on the window's: the server
// address is kept atomically.

#include "HostAddress.h"
#include "HostLookup.h"
#include "Packets.h"
#include "ServerRoute.h"
#include "UdpEndpoint.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class ServerLink : public ServerRoute {
public:
    explicit ServerLink(UdpEndpoint& endpoint, NameLookup lookup = LookUpHostName, std::uint16_t serverPort = ServerPort);

    // Turns the host text into an IPv4 address (ResolveHost), makes it the server address and
    // returns it. Throws like ResolveHost; a failed lookup keeps the server address as it was.
    std::uint32_t Resolve(const std::string& hostText) override;
    // One datagram of the record's first length bytes to address at the server port.
    void SendToServer(std::uint32_t address, const void* record, std::size_t length) override;

    // The address the most recent lookup turned the host text into; none before the first.
    std::optional<std::uint32_t> ServerAddress() const noexcept;

private:
    UdpEndpoint& endpoint_;
    NameLookup lookup_;
    std::uint16_t serverPort_;
    // Beyond every IPv4 address: no lookup has resolved one yet.
    static constexpr std::uint64_t NoAddress = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> serverAddress_{NoAddress};
};
