/*
 * Matches the start of a datagram against a table of command names and passes the server's frame
 * records on to a receiver. Both directions share one table builder and one search, and differ
 * only in their names and kinds. On the receive path the source address is compared first, then
 * the name is recognised, then DispatchFrameRecord decodes the record and calls the receiver. No
 * state is kept between datagrams; a frame's progress lives in the receiver.
 */
#include "Recognition.h"

#include "FrameRecords.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

bool StartsWith(std::span<const std::uint8_t> datagram, std::string_view name)
{
    // The size test must come first, because std::equal reads name.size() bytes of the datagram.
    // The cast matters where char is signed.
    return datagram.size() >= name.size() &&
           std::equal(name.begin(), name.end(), datagram.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

template <typename CommandKind>
struct NamedCommand {
    std::string_view Name;
    CommandKind Kind;
};

// A frame's records under the names of its direction.
template <typename CommandKind>
constexpr std::array<NamedCommand<CommandKind>, 3> FrameRecordNames(const FrameCommands& commands)
{
    return {{{commands.Start, CommandKind::FrameStart},
             {commands.Continue, CommandKind::Chunk},
             {commands.Stop, CommandKind::FrameEnd}}};
}

constexpr auto ServerCommands = FrameRecordNames<ServerCommand>(ServerToClientFrame);

constexpr auto ClientFrameRecords = FrameRecordNames<ClientCommand>(ClientToServerFrame);
// The two ServerToClient names mean something else in this direction: coming from a client they
// are requests, not the bounds of a frame.
constexpr std::array<NamedCommand<ClientCommand>, 6> ClientCommands{{
    ClientFrameRecords[0],
    ClientFrameRecords[1],
    ClientFrameRecords[2],
    {Command::ClientToServerClean, ClientCommand::Clean},
    {Command::ServerToClientStart, ClientCommand::SendStart},
    {Command::ServerToClientStop, ClientCommand::SendStop},
}};

// No name of a table is a prefix of another of the same table, so the order of its entries does
// not change the outcome.
template <typename CommandKind, std::size_t Count>
constexpr bool NoNameIsAPrefixOfAnother(const std::array<NamedCommand<CommandKind>, Count>& names)
{
    for (std::size_t i = 0; i < Count; ++i)
        for (std::size_t j = 0; j < Count; ++j)
            if (i != j && names[j].Name.starts_with(names[i].Name))
                return false;
    return true;
}
// Recognize returns the first match, so a name that begins with another could be hidden by it;
// such an addition fails the build here.
static_assert(NoNameIsAPrefixOfAnother(ServerCommands));
static_assert(NoNameIsAPrefixOfAnother(ClientCommands));

template <typename CommandKind, std::size_t Count>
CommandKind Recognize(std::span<const std::uint8_t> datagram, const std::array<NamedCommand<CommandKind>, Count>& names)
{
    for (const NamedCommand<CommandKind>& command : names)
        if (StartsWith(datagram, command.Name))
            return command.Kind;
    return CommandKind::None;
}

} // namespace

ServerCommand RecognizeServerCommand(std::span<const std::uint8_t> datagram)
{
    return Recognize(datagram, ServerCommands);
}

void HandleServerDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sourceAddress,
                          std::optional<std::uint32_t> serverAddress, FrameReceiver& receiver)
{
    // While no server address is known, every datagram is dropped.
    if (!serverAddress || *serverAddress != sourceAddress)
        return;
    try {
        // For None the dispatch calls nothing and its false result is ignored. An exception from
        // the receiver, such as FinishFrame's for a Stop naming too many chunks, ends in the catch
        // below, and the receiver keeps the state it had when it threw.
        DispatchFrameRecord(RecognizeServerCommand(datagram), datagram, [&]() -> FrameReceiver& { return receiver; });
    } catch (...) {
        // The handling of this datagram ends here, silently; the next one is handled normally.
    }
}

ClientCommand RecognizeClientCommand(std::span<const std::uint8_t> datagram)
{
    return Recognize(datagram, ClientCommands);
}
