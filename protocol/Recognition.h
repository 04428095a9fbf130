#pragma once
// Recognition of datagrams received on the endpoint: which of the server's three commands a
// datagram carries, and the hand-over of its record to the frame reassembly.

#include "Packets.h"

#include <cstdint>
#include <optional>
#include <span>

// What the reassembly offers the receive handler; one call per recognised datagram.
class FrameReceiver {
public:
    virtual ~FrameReceiver() = default;
    virtual void StartFrame(const TControlPacket& packet) = 0;
    virtual void StoreChunk(const TChunkPacket& packet) = 0;
    virtual void FinishFrame(const TControlPacket& packet) = 0;
};

enum class ServerCommand { None, FrameStart, FrameEnd, Chunk };

// The one dispatch of a frame's records, for the server's frames at the client and the client's
// at the server: when command (a ServerCommand or a ClientCommand) names one of a frame's
// records, decodes it and hands it to the one operation of the receiver it asks for, and returns
// true. A datagram shorter than its record is ignored; receiverOf() is asked for the receiver
// only for a whole record (the server opens a session only then).
template <typename CommandKind, typename ReceiverOf>
bool DispatchFrameRecord(CommandKind command, std::span<const std::uint8_t> datagram, ReceiverOf&& receiverOf)
{
    if (command == CommandKind::FrameStart) {
        if (const auto packet = ReadControlPacket(datagram))
            receiverOf().StartFrame(*packet);
    } else if (command == CommandKind::Chunk) {
        if (const auto packet = ReadChunkPacket(datagram))
            receiverOf().StoreChunk(*packet);
    } else if (command == CommandKind::FrameEnd) {
        if (const auto packet = ReadControlPacket(datagram))
            receiverOf().FinishFrame(*packet);
    } else {
        return false;
    }
    return true;
}

// Prefix comparison of the server's command names, byte for byte: bytes after the name are not
// examined, and a datagram shorter than a name does not match it.
ServerCommand RecognizeServerCommand(std::span<const std::uint8_t> datagram);

// The work of the receive handler for one datagram from sourceAddress (IPv4, network order):
// ignored unless it comes from the server address; otherwise recognised, its record decoded and
// exactly one operation of the receiver called. A recognised datagram shorter than its record is
// ignored. Every error raised while handling it is discarded, so the next one is handled normally.
void HandleServerDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sourceAddress,
                          std::optional<std::uint32_t> serverAddress, FrameReceiver& receiver);

// The client's commands as the server receives them: its frame records and its three requests.
enum class ClientCommand { None, FrameStart, Chunk, FrameEnd, Clean, SendStart, SendStop };

// Prefix comparison like RecognizeServerCommand, over the seven names a server accepts
// from a client.
ClientCommand RecognizeClientCommand(std::span<const std::uint8_t> datagram);
