#pragma once
// The two records exchanged with the server, one per UDP datagram.
//
// TControlPacket, 40 bytes                 TChunkPacket, 2088 bytes
//   0 .. 31  Command     ASCII, NUL-filled    0 .. 31    Command    ASCII, NUL-filled
//  32 .. 35  ChunkCount  int32 LE            32 .. 35    ChunkIndex int32 LE
//  36 .. 39  FrameSize   int32 LE            36 .. 2083  Data       2048 bytes, zero after DataSize
//                                          2084 .. 2087  DataSize   int32 LE
//
// A record is built by zero-filling all of it, copying the command name in with its NUL, then
// setting the integers; every send site builds it this way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

inline constexpr std::uint16_t LocalPort = 4000;
inline constexpr std::uint16_t ServerPort = 5000;
inline constexpr std::int32_t ChunkSize = 2048;
inline constexpr std::size_t CommandWidth = 32;
inline constexpr std::size_t ControlPacketSize = 40;
inline constexpr std::size_t ChunkPacketSize = 2088;

namespace Command {
inline constexpr std::string_view ClientToServerStart = "ClientToServer-Start";
inline constexpr std::string_view ClientToServerContinue = "ClientToServer-Continue";
inline constexpr std::string_view ClientToServerStop = "ClientToServer-Stop";
inline constexpr std::string_view ClientToServerClean = "ClientToServer-Clean";
inline constexpr std::string_view ServerToClientStart = "ServerToClient-Start";
inline constexpr std::string_view ServerToClientContinue = "ServerToClient-Continue";
inline constexpr std::string_view ServerToClientStop = "ServerToClient-Stop";
} // namespace Command

using ControlBytes = std::array<std::uint8_t, ControlPacketSize>;
using ChunkBytes = std::array<std::uint8_t, ChunkPacketSize>;

struct TControlPacket {
    std::array<char, CommandWidth> Command{};
    std::int32_t ChunkCount = 0;
    std::int32_t FrameSize = 0;
};

struct TChunkPacket {
    std::array<char, CommandWidth> Command{};
    std::int32_t ChunkIndex = 0;
    std::array<std::uint8_t, ChunkSize> Data{};
    std::int32_t DataSize = 0;
};

// Builds a control record; a bare request leaves both integers 0.
ControlBytes BuildControlPacket(std::string_view command, std::int32_t chunkCount = 0,
                                std::int32_t frameSize = 0);

// Builds a chunk record carrying data (at most ChunkSize bytes) with DataSize = data.size().
ChunkBytes BuildChunkPacket(std::string_view command, std::int32_t chunkIndex,
                            std::span<const std::uint8_t> data);

// Reads a record from the start of a datagram; bytes beyond it are ignored. A datagram shorter
// than the record gives nothing rather than a record with invented bytes.
std::optional<TControlPacket> ReadControlPacket(std::span<const std::uint8_t> datagram);
std::optional<TChunkPacket> ReadChunkPacket(std::span<const std::uint8_t> datagram);
