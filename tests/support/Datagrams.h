#pragma once
// The datagrams tests send and expect, built from the protocol's own records: so a test states
// the fields it cares about and leaves the layout to the code under test's builders.

#include "FrameRecords.h"
#include "Packets.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A control record as a datagram; a bare request leaves both integers 0.
inline std::vector<std::uint8_t> ControlRecord(std::string_view command, std::int32_t count = 0,
                                               std::int32_t size = 0)
{
    const ControlBytes record = BuildControlPacket(command, count, size);
    return {record.begin(), record.end()};
}

// A record's command as read from it: the name, without the NULs that fill the rest of the field.
inline std::string CommandOf(const std::array<char, CommandWidth>& command)
{
    return {command.data(), strnlen(command.data(), command.size())};
}

// A server's chunk record whose DataSize field says dataSize, whatever it carries: the lies a
// hostile or broken server tells.
inline std::vector<std::uint8_t> ChunkRecordDeclaring(std::int32_t index, std::int32_t dataSize,
                                                      std::span<const std::uint8_t> data = {})
{
    ChunkBytes record = BuildChunkPacket(Command::ServerToClientContinue, index, data);
    for (int i = 0; i < 4; ++i) // little-endian, as every integer of the records
        record[2084 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(dataSize) >> (8 * i));
    return {record.begin(), record.end()};
}

// The datagrams of one frame as a conforming server sends it: Start twice, every chunk, Stop twice.
inline std::vector<std::vector<std::uint8_t>> ServerFrameDatagrams(std::span<const std::uint8_t> frame)
{
    return FrameRecords(frame, ServerToClientFrame);
}

// A frame whose bytes differ from their neighbours, so a chunk shifted, cut or padded shows.
inline std::vector<std::uint8_t> PatternedFrame(std::size_t size)
{
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return frame;
}
