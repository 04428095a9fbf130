#include "FrameReassembly.h"

#include "Errors.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {
constexpr std::size_t FlagsOffset = MaxFrameSize; // a multiple of any page size
} // namespace

FrameReassembly::FrameReassembly(FrameShow showFrame)
    : showFrame_(std::move(showFrame)), memory_(FlagsOffset + MaxChunkCount)
{
}

void FrameReassembly::StartFrame(const TControlPacket& packet)
{
    if (packet.FrameSize < 0 || packet.FrameSize > MaxFrameSize || packet.ChunkCount < 0 ||
        packet.ChunkCount > MaxChunkCount)
        return;

    DiscardFrame();
    frame_.emplace(OpenFrame{static_cast<std::size_t>(packet.FrameSize), packet.ChunkCount});
}

void FrameReassembly::StoreChunk(const TChunkPacket& packet)
{
    if (!frame_)
        return;
    if (packet.ChunkIndex < 0 || packet.ChunkIndex >= frame_->ChunkCount || packet.DataSize < 0 ||
        packet.DataSize > ChunkSize)
        return;

    OpenFrame& frame = *frame_;
    const std::span<std::uint8_t> memory = memory_.Bytes();
    const auto index = static_cast<std::size_t>(packet.ChunkIndex);
    const auto length = static_cast<std::size_t>(packet.DataSize);
    // A later copy is written over the earlier one from the chunk's start; bytes of a longer
    // earlier copy beyond it stay.
    std::copy_n(packet.Data.begin(), length, memory.begin() + static_cast<std::ptrdiff_t>(index * ChunkSize));
    frame.WrittenEnd = std::max(frame.WrittenEnd, index * ChunkSize + length);

    const std::span<std::uint8_t> stored = memory.subspan(FlagsOffset);
    if (stored[index] == 0) {
        stored[index] = 1;
        ++frame.ChunksStored;
    }
    // Each chunk is passed over once, so the Stop finds the first missing one without a search.
    while (frame.StoredInOrder < frame.ChunkCount && stored[static_cast<std::size_t>(frame.StoredInOrder)] != 0)
        ++frame.StoredInOrder;
}

void FrameReassembly::FinishFrame(const TControlPacket& packet)
{
    if (!frame_)
        return;

    // Completeness is judged by the Stop's count, not the Start's: only the chunks the Stop names
    // are examined, and naming more chunks than were announced is an error that keeps the frame.
    const bool complete = packet.ChunkCount <= frame_->StoredInOrder;
    if (!complete && frame_->StoredInOrder == frame_->ChunkCount)
        throw EClientError("Stop names chunk " + std::to_string(frame_->ChunkCount) + " of a frame announced with " +
                           std::to_string(frame_->ChunkCount) + " chunks");
    // Nothing is made or copied here, so only the show itself can fail; the frame then stays open.
    if (complete)
        showFrame_(FrameStream());
    DiscardFrame();
}

std::span<const std::uint8_t> FrameReassembly::FrameStream() const noexcept
{
    return memory_.Bytes().first(std::max(frame_->FrameSize, frame_->WrittenEnd));
}

void FrameReassembly::DiscardFrame() noexcept
{
    if (!frame_)
        return;
    // The pages of a frame whose chunks lay close together are rewritten and kept, up to
    // FrameMemoryKept; those of scattered chunks go back, lest zeroing them cost the memory the
    // chunks did not.
    const std::size_t written = static_cast<std::size_t>(frame_->ChunksStored) * ChunkSize;
    const bool dense = 2 * written >= frame_->WrittenEnd;
    memory_.Zero(0, frame_->WrittenEnd, dense ? FrameMemoryKept : 0);
    memory_.Zero(FlagsOffset, static_cast<std::size_t>(frame_->ChunkCount), dense ? FrameMemoryKept : 0);
    frame_.reset();
}
