#pragma once
// Frame reassembly: collects the chunks of the frame the server is sending, and at the frame's Stop
// hands the JPEG bytes, each chunk at the position its index gives, on when no examined chunk is
// missing. Nothing is retransmitted: a frame with a lost chunk is dropped.
//
// The buffer is address space for the largest frame accepted, reserved once; every chunk is
// written in place at its own offset, and the frame is handed on from there without a copy. Only
// pages a chunk wrote become resident, so the memory of a frame in progress follows the bytes
// received, not the size its Start announces: a forged Start of 64 MiB costs nothing. A discarded
// frame's pages are zeroed for the next one; beyond FrameMemoryKept, or where its chunks were
// sparse, they go back to the kernel instead.

#include "Packets.h"
#include "Recognition.h"
#include "ReservedMemory.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// Puts a complete frame on show. FrameStream is the frame's bytes, all of which are the JPEG file
// (bytes no chunk wrote are zero); they are only borrowed and are discarded once the call returns.
using FrameShow = std::function<void(std::span<const std::uint8_t> FrameStream)>;

// Bounds of a Start that is accepted; a conforming sender needs ChunkCount = FrameSize / ChunkSize
// rounded up, so the chunk bound follows from the size bound.
inline constexpr std::int32_t MaxFrameSize = 64 * 1024 * 1024;
inline constexpr std::int32_t MaxChunkCount = MaxFrameSize / ChunkSize;

class FrameReassembly final : public FrameReceiver {
public:
    // The most memory a discarded frame leaves resident for the next; a 4K desktop frame needs less.
    static constexpr std::size_t FrameMemoryKept = 4 * 1024 * 1024;

    // Throws EClientError when the address space for the buffer cannot be reserved.
    explicit FrameReassembly(FrameShow showFrame);

    // Begins a new frame, replacing an open one. A Start announcing a negative or too large
    // FrameSize or ChunkCount is ignored and leaves the open frame as it was.
    void StartFrame(const TControlPacket& packet) override;
    // Stores a chunk of the open frame; ignored without an open frame, with an index that names no
    // announced chunk, or with a DataSize outside 0 to ChunkSize.
    void StoreChunk(const TChunkPacket& packet) override;
    // Shows the open frame if none of the chunks 0 to packet.ChunkCount - 1 is missing, then
    // discards it. Throws, leaving the frame open, when packet.ChunkCount exceeds the announced
    // chunks or when showing the frame throws.
    void FinishFrame(const TControlPacket& packet) override;

    bool FrameOpen() const noexcept { return frame_.has_value(); }

private:
    void DiscardFrame() noexcept;
    // Every chunk at its index's offset, zero where none wrote: the announced size, or longer when
    // a last chunk ends beyond it, so the frame keeps every byte the server sent.
    std::span<const std::uint8_t> FrameStream() const noexcept;

    struct OpenFrame {
        std::size_t FrameSize;   // as announced
        std::int32_t ChunkCount; // as announced
        std::size_t WrittenEnd = 0; // the end of the furthest byte a chunk wrote
        std::int32_t ChunksStored = 0; // distinct ones: how close together the written bytes lie
        // Chunks 0 to StoredInOrder - 1 are stored and chunk StoredInOrder is not.
        std::int32_t StoredInOrder = 0;
    };

    FrameShow showFrame_;
    // MaxFrameSize bytes for the chunks (a chunk's index is below MaxChunkCount, so it ends within
    // them), then one flag per chunk, nonzero once stored.
    ReservedMemory memory_;
    std::optional<OpenFrame> frame_;
};
