#pragma once
// One frame as the records that carry it, in the order they travel:
//   Start, Start, chunk 0, chunk 1, ... chunk n-1, Stop, Stop
// Chunk i holds the frame's bytes from i * ChunkSize on, ChunkSize of them but for the last,
// which holds the rest. Start and Stop carry the same ChunkCount and FrameSize and travel twice,
// because a lost one costs the whole frame. Both directions use this sequence with their own
// command names; PacedFrameRecords below adds the pauses they travel with.

#include "Packets.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The pause before and after every chunk record: the only flow control the protocol has.
inline constexpr std::chrono::milliseconds ChunkPause{10};

struct FrameCommands {
    std::string_view Start;
    std::string_view Continue;
    std::string_view Stop;
};

inline constexpr FrameCommands ClientToServerFrame{Command::ClientToServerStart, Command::ClientToServerContinue,
                                                   Command::ClientToServerStop};
inline constexpr FrameCommands ServerToClientFrame{Command::ServerToClientStart, Command::ServerToClientContinue,
                                                   Command::ServerToClientStop};

using RecordBytes = std::vector<std::uint8_t>;

// FrameSize / ChunkSize rounded up.
std::int32_t ChunkCountOf(std::int32_t frameSize);

// Throws EClientError for a frame too large for the records' 32-bit FrameSize.
std::vector<RecordBytes> FrameRecords(std::span<const std::uint8_t> frame, const FrameCommands& commands);

inline bool IsChunkRecord(const RecordBytes& record)
{
    return record.size() == ChunkPacketSize;
}

// A record and how long its sender waits before sending it.
struct PacedRecord {
    RecordBytes Bytes;
    std::chrono::microseconds PauseBefore{0};
};
using PacedRecords = std::vector<PacedRecord>;

// The frame's records with their pauses: chunkPause right before and right after every chunk, none
// between the control records. The pause after one chunk and the one before the next are one wait
// of twice chunkPause (the same time on the wire, half the wake-ups), so the waits are
//   Start, Start, [p] chunk 0, [2p] chunk 1, ... [2p] chunk n-1, [p] Stop, Stop
// Throws like FrameRecords.
PacedRecords PacedFrameRecords(std::span<const std::uint8_t> frame, const FrameCommands& commands,
                               std::chrono::microseconds chunkPause = ChunkPause);

// A control record of the command with ChunkCount and FrameSize 0, twice and without a pause: a request.
PacedRecords ControlRecordTwice(std::string_view command);
