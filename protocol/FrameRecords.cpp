/*
 * Cuts a frame into the records that carry it and, for a paced sender, attaches the wait due
 * before each one. PacedFrameRecords takes its sequence from FrameRecords and adds only timing, so
 * order and contents are decided in one place. Nothing is sent here and no state is kept between
 * calls.
 */
#include "FrameRecords.h"

#include "Errors.h"

#include <algorithm>
#include <limits>
#include <string>

std::int32_t ChunkCountOf(std::int32_t frameSize)
{
    // Dividing first avoids the overflow that adding ChunkSize - 1 to a frameSize near the 32-bit
    // maximum would cause. 5000 gives 2 + 1 = 3, 4096 gives 2 and 0 gives 0.
    return frameSize / ChunkSize + (frameSize % ChunkSize != 0 ? 1 : 0);
}

std::vector<RecordBytes> FrameRecords(std::span<const std::uint8_t> frame, const FrameCommands& commands)
{
    if (frame.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EClientError("A frame of " + std::to_string(frame.size()) + " bytes is too large to send");
    const auto FrameSize = static_cast<std::int32_t>(frame.size());
    const std::int32_t ChunkCount = ChunkCountOf(FrameSize);

    std::vector<RecordBytes> records;
    records.reserve(static_cast<std::size_t>(ChunkCount) + 4);
    const ControlBytes start = BuildControlPacket(commands.Start, ChunkCount, FrameSize);
    records.insert(records.end(), 2, RecordBytes(start.begin(), start.end()));
    for (std::int32_t i = 0; i < ChunkCount; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i) * ChunkSize;
        // For 5000 bytes the lengths are 2048, 2048 and 904.
        const std::size_t length = std::min<std::size_t>(ChunkSize, frame.size() - offset);
        const ChunkBytes chunk = BuildChunkPacket(commands.Continue, i, frame.subspan(offset, length));
        records.emplace_back(chunk.begin(), chunk.end());
    }
    const ControlBytes stop = BuildControlPacket(commands.Stop, ChunkCount, FrameSize);
    records.insert(records.end(), 2, RecordBytes(stop.begin(), stop.end()));
    return records;
}

PacedRecords PacedFrameRecords(std::span<const std::uint8_t> frame, const FrameCommands& commands,
                               std::chrono::microseconds chunkPause)
{
    PacedRecords paced;
    std::vector<RecordBytes> records = FrameRecords(frame, commands);
    paced.reserve(records.size());
    bool afterChunk = false;
    for (RecordBytes& record : records) {
        // Must be read before the record is moved from below, since the test goes by its size.
        const bool chunk = IsChunkRecord(record);
        // With two chunks and a chunkPause of 10 ms the six waits are 0, 0, 10, 20, 10 and 0 ms.
        const int pauses = (chunk ? 1 : 0) + (afterChunk ? 1 : 0);
        paced.push_back({std::move(record), pauses * chunkPause});
        afterChunk = chunk;
    }
    return paced;
}

PacedRecords ControlRecordTwice(std::string_view command)
{
    const ControlBytes record = BuildControlPacket(command);
    return PacedRecords(2, PacedRecord{RecordBytes(record.begin(), record.end())});
}
