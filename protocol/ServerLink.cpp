#include "ServerLink.h"

ServerLink::ServerLink(UdpEndpoint& endpoint, HostTextSource hostText, NameLookup lookup,
                       std::uint16_t serverPort)
    : endpoint_(endpoint), hostText_(std::move(hostText)), lookup_(std::move(lookup)),
      serverPort_(serverPort)
{
}

void ServerLink::SendToServer(const void* record, std::size_t length)
{
    std::uint32_t address;
    try {
        address = ResolveHost(hostText_(), [this](const std::string& name) {
            endpoint_.ExpectNewSource(); // what comes while the name is looked up may be its server's
            return lookup_(name);
        });
    } catch (...) {
        if (const auto previous = ServerAddress())
            endpoint_.AcceptFrom(*previous); // the filter as it was
        throw;
    }
    serverAddress_.store(address, std::memory_order_release);
    // Before the datagram leaves, so an answer to it is not refused by the listener.
    endpoint_.AcceptFrom(address);
    endpoint_.SendTo(address, serverPort_, record, length);
}

std::optional<std::uint32_t> ServerLink::ServerAddress() const noexcept
{
    const std::uint64_t address = serverAddress_.load(std::memory_order_acquire);
    if (address == NoAddress)
        return std::nullopt;
    return static_cast<std::uint32_t>(address);
}
