#include "ServerLink.h"

ServerLink::ServerLink(UdpEndpoint& endpoint, NameLookup lookup, std::uint16_t serverPort)
    : endpoint_(endpoint), lookup_(std::move(lookup)), serverPort_(serverPort)
{
}

std::uint32_t ServerLink::Resolve(const std::string& hostText)
{
    std::uint32_t address;
    try {
        address = ResolveHost(hostText, [this](const std::string& name) {
            endpoint_.ExpectNewSource(); // what comes while the name is looked up may be its server's
            return lookup_(name);
        });
    } catch (...) {
        if (const auto previous = ServerAddress())
            endpoint_.AcceptFrom(*previous); // the filter as it was
        throw;
    }
    serverAddress_.store(address, std::memory_order_release);
    // Before the first datagram leaves, so an answer to it is not refused by the listener.
    endpoint_.AcceptFrom(address);
    return address;
}

void ServerLink::SendToServer(std::uint32_t address, const void* record, std::size_t length)
{
    endpoint_.SendTo(address, serverPort_, record, length);
}

std::optional<std::uint32_t> ServerLink::ServerAddress() const noexcept
{
    const std::uint64_t address = serverAddress_.load(std::memory_order_acquire);
    if (address == NoAddress)
        return std::nullopt;
    return static_cast<std::uint32_t>(address);
}
