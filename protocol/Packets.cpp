/*
 * Converts between the two records and their bytes, field by field at fixed offsets, so neither
 * struct padding nor the host's byte order reaches the wire. The builders start from a zeroed
 * array, and the bytes they leave unwritten rely on that. The readers check only the datagram's
 * length; counts, indexes and sizes come out as received, and the receiver has to range-check
 * them.
 */
#include "Packets.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

void PutInt32(std::uint8_t* at, std::int32_t value)
{
    // Shifting the unsigned form is well defined for negative values too: -1 becomes four FF
    // bytes, and 2048 becomes 00 08 00 00.
    const auto bits = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
    at[3] = static_cast<std::uint8_t>(bits >> 24);
}

std::int32_t GetInt32(const std::uint8_t* at)
{
    const std::uint32_t bits = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                               std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
    return static_cast<std::int32_t>(bits);
}

void PutCommand(std::uint8_t* at, std::string_view command)
{
    assert(command.size() < CommandWidth);
    // Copies at most 31 bytes and writes no NUL itself; the zeroed record supplies it, even where
    // the assert is compiled out.
    std::memcpy(at, command.data(), std::min(command.size(), CommandWidth - 1));
}

std::array<char, CommandWidth> GetCommand(const std::uint8_t* at)
{
    std::array<char, CommandWidth> command{};
    // All 32 bytes are taken as they came, so the result need not contain a NUL.
    std::memcpy(command.data(), at, CommandWidth);
    return command;
}

} // namespace

ControlBytes BuildControlPacket(std::string_view command, std::int32_t chunkCount,
                                std::int32_t frameSize)
{
    ControlBytes record{};
    PutCommand(record.data(), command);
    PutInt32(record.data() + 32, chunkCount);
    PutInt32(record.data() + 36, frameSize);
    return record;
}

ChunkBytes BuildChunkPacket(std::string_view command, std::int32_t chunkIndex,
                            std::span<const std::uint8_t> data)
{
    assert(data.size() <= static_cast<std::size_t>(ChunkSize));
    ChunkBytes record{};
    PutCommand(record.data(), command);
    PutInt32(record.data() + 32, chunkIndex);
    std::copy(data.begin(), data.end(), record.begin() + 36);
    // DataSize sits behind the full data field, at 36 + 2048, however short the data is.
    PutInt32(record.data() + 2084, static_cast<std::int32_t>(data.size()));
    return record;
}

std::optional<TControlPacket> ReadControlPacket(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < ControlPacketSize)
        return std::nullopt;
    TControlPacket packet;
    packet.Command = GetCommand(datagram.data());
    packet.ChunkCount = GetInt32(datagram.data() + 32);
    packet.FrameSize = GetInt32(datagram.data() + 36);
    return packet;
}

std::optional<TChunkPacket> ReadChunkPacket(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < ChunkPacketSize)
        return std::nullopt;
    TChunkPacket packet;
    packet.Command = GetCommand(datagram.data());
    packet.ChunkIndex = GetInt32(datagram.data() + 32);
    std::memcpy(packet.Data.data(), datagram.data() + 36, ChunkSize);
    packet.DataSize = GetInt32(datagram.data() + 2084);
    return packet;
}
