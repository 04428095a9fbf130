#include "Recognition.h"

#include <algorithm>

namespace {

bool StartsWith(std::span<const std::uint8_t> datagram, std::string_view name)
{
    return datagram.size() >= name.size() &&
           std::equal(name.begin(), name.end(), datagram.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

} // namespace

ServerCommand RecognizeServerCommand(std::span<const std::uint8_t> datagram)
{
    if (StartsWith(datagram, Command::ServerToClientStart))
        return ServerCommand::FrameStart;
    if (StartsWith(datagram, Command::ServerToClientStop))
        return ServerCommand::FrameEnd;
    if (StartsWith(datagram, Command::ServerToClientContinue))
        return ServerCommand::Chunk;
    return ServerCommand::None;
}

void HandleServerDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sourceAddress,
                          std::optional<std::uint32_t> serverAddress, FrameReceiver& receiver)
{
    if (!serverAddress || *serverAddress != sourceAddress)
        return;
    try {
        DispatchFrameRecord(RecognizeServerCommand(datagram), datagram, [&]() -> FrameReceiver& { return receiver; });
    } catch (...) {
        // The handling of this datagram ends here, silently; the next one is handled normally.
    }
}

ClientCommand RecognizeClientCommand(std::span<const std::uint8_t> datagram)
{
    // "ClientToServer-Start" and "-Stop" are not prefixes of one another, nor of the other names,
    // so the order of the tests does not change the outcome.
    if (StartsWith(datagram, Command::ClientToServerStart))
        return ClientCommand::FrameStart;
    if (StartsWith(datagram, Command::ClientToServerContinue))
        return ClientCommand::Chunk;
    if (StartsWith(datagram, Command::ClientToServerStop))
        return ClientCommand::FrameEnd;
    if (StartsWith(datagram, Command::ClientToServerClean))
        return ClientCommand::Clean;
    if (StartsWith(datagram, Command::ServerToClientStart))
        return ClientCommand::SendStart;
    if (StartsWith(datagram, Command::ServerToClientStop))
        return ClientCommand::SendStop;
    return ClientCommand::None;
}
