#include "FrameReassembly.h"

#include "Errors.h"

#include <algorithm>
#include <string>
#include <utility>

FrameReassembly::FrameReassembly(FrameShow showFrame) : showFrame_(std::move(showFrame)) {}

void FrameReassembly::StartFrame(const TControlPacket& packet)
{
    if (packet.FrameSize < 0 || packet.FrameSize > MaxFrameSize || packet.ChunkCount < 0 ||
        packet.ChunkCount > MaxChunkCount)
        return;

    DiscardFrame();
    frame_.emplace(OpenFrame{static_cast<std::size_t>(packet.FrameSize), packet.ChunkCount, TJPEGImage{}, {}});
}

void FrameReassembly::StoreChunk(const TChunkPacket& packet)
{
    if (!frame_)
        return;
    if (packet.ChunkIndex < 0 || packet.ChunkIndex >= frame_->ChunkCount || packet.DataSize < 0 ||
        packet.DataSize > ChunkSize)
        return;

    // A later copy is written over the earlier one from the chunk's start; bytes of a longer earlier
    // copy beyond it stay, as they would in one buffer written in place.
    std::vector<std::uint8_t>& stored = frame_->Chunks[packet.ChunkIndex];
    const auto length = static_cast<std::size_t>(packet.DataSize);
    if (stored.size() < length)
        stored.resize(length);
    std::copy_n(packet.Data.begin(), length, stored.begin());
}

void FrameReassembly::FinishFrame(const TControlPacket& packet)
{
    if (!frame_)
        return;

    // Completeness is judged by the Stop's count, not the Start's: only the chunks the Stop names
    // are examined, and naming more chunks than were announced is an error that keeps the frame.
    bool complete = true;
    for (std::int32_t index = 0; index < packet.ChunkCount; ++index) {
        if (index >= frame_->ChunkCount)
            throw EClientError("Stop names chunk " + std::to_string(index) + " of a frame announced with " +
                               std::to_string(frame_->ChunkCount) + " chunks");
        if (!frame_->Chunks.contains(index)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        std::vector<std::uint8_t> FrameStream = FrameStreamOf(*frame_);
        showFrame_(FrameStream, frame_->FrameImage);
    }
    DiscardFrame();
}

std::vector<std::uint8_t> FrameReassembly::FrameStreamOf(const OpenFrame& frame)
{
    // A last chunk longer than the announced size makes the frame longer instead of being cut, so
    // the frame keeps every byte the server sent.
    std::size_t size = frame.FrameSize;
    if (!frame.Chunks.empty()) {
        const auto& [lastIndex, lastBytes] = *frame.Chunks.rbegin();
        size = std::max(size, static_cast<std::size_t>(lastIndex) * ChunkSize + lastBytes.size());
    }
    std::vector<std::uint8_t> stream(size);
    for (const auto& [index, bytes] : frame.Chunks)
        std::copy(bytes.begin(), bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(index) * ChunkSize);
    return stream;
}

void FrameReassembly::DiscardFrame()
{
    frame_.reset();
}
