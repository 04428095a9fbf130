#pragma once
// Where a handler's records go, as the sending thread sees it: the host text turned into the
// server's address once, as its sends begin, then every record to that address. ServerLink is
// the program's; tests record what is asked of it.

#include <cstddef>
#include <cstdint>
#include <string>

class ServerRoute {
public:
    virtual ~ServerRoute() = default;
    // Throws with the resolver's message when the host cannot be turned into an address.
    virtual std::uint32_t Resolve(const std::string& hostText) = 0;
    // One datagram of the record's first length bytes to address. Throws when it cannot leave.
    virtual void SendToServer(std::uint32_t address, const void* record, std::size_t length) = 0;
};
