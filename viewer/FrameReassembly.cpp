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

    // The old frame goes first, so the new buffers never have to coexist with it. If they cannot
    // be created, no frame is open rather than a half-made one.
    DiscardFrame();
    OpenFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(packet.FrameSize)), TJPEGImage{},
                    std::vector<bool>(static_cast<std::size_t>(packet.ChunkCount), false)};
    frame_.emplace(std::move(frame));
}

void FrameReassembly::StoreChunk(const TChunkPacket& packet)
{
    if (!frame_)
        return;
    if (packet.ChunkIndex < 0 || static_cast<std::size_t>(packet.ChunkIndex) >= frame_->ChunkFlags.size() ||
        packet.DataSize < 0 || packet.DataSize > ChunkSize)
        return;

    // A last chunk longer than the announced size grows the buffer instead of being cut, so the
    // frame keeps every byte the server sent.
    const std::size_t position = static_cast<std::size_t>(packet.ChunkIndex) * ChunkSize;
    const std::size_t end = position + static_cast<std::size_t>(packet.DataSize);
    if (end > frame_->FrameStream.size())
        frame_->FrameStream.resize(end);
    std::copy_n(packet.Data.begin(), packet.DataSize, frame_->FrameStream.begin() + static_cast<std::ptrdiff_t>(position));
    frame_->ChunkFlags[static_cast<std::size_t>(packet.ChunkIndex)] = true;
}

void FrameReassembly::FinishFrame(const TControlPacket& packet)
{
    if (!frame_)
        return;

    // Completeness is judged by the Stop's count, not the Start's: only the chunks the Stop names
    // are examined, and naming more chunks than were announced is an error that keeps the frame.
    bool complete = true;
    for (std::int32_t index = 0; index < packet.ChunkCount; ++index) {
        if (static_cast<std::size_t>(index) >= frame_->ChunkFlags.size())
            throw EClientError("Stop names chunk " + std::to_string(index) + " of a frame announced with " +
                               std::to_string(frame_->ChunkFlags.size()) + " chunks");
        if (!frame_->ChunkFlags[static_cast<std::size_t>(index)]) {
            complete = false;
            break;
        }
    }
    if (complete)
        showFrame_(frame_->FrameStream, frame_->FrameImage);
    DiscardFrame();
}

void FrameReassembly::DiscardFrame()
{
    frame_.reset();
}
