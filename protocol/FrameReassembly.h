#pragma once
// Frame reassembly: collects the chunks of the frame the server is sending, and at the frame's Stop
// hands the JPEG bytes, each chunk at the position its index gives, on when no examined chunk is
// missing. Nothing is retransmitted: a frame with a lost chunk is dropped.
//
// The memory of a frame in progress follows the bytes received, not the size its Start announces:
// a Start allocates nothing and each chunk is kept as it arrives. Chunks that arrive in order, as
// a sender sends them, are written one after the other into the buffer that becomes the frame; a
// chunk that comes before the ones ahead of it waits on its own until the gap is filled. A forged
// Start therefore costs its 40 bytes, not 64 MiB.

#include "Packets.h"
#include "Recognition.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

// Puts a complete frame on show. FrameStream is the frame's bytes, all of which are the JPEG file
// (bytes no chunk wrote are zero); they are only borrowed and are discarded once the call returns.
using FrameShow = std::function<void(std::span<const std::uint8_t> FrameStream)>;

// Bounds of a Start that is accepted; a conforming sender needs ChunkCount = FrameSize / ChunkSize
// rounded up, so the chunk bound follows from the size bound.
inline constexpr std::int32_t MaxFrameSize = 64 * 1024 * 1024;
inline constexpr std::int32_t MaxChunkCount = MaxFrameSize / ChunkSize;

class FrameReassembly final : public FrameReceiver {
public:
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
    void DiscardFrame();

    struct OpenFrame {
        std::size_t FrameSize;   // as announced; chunks may end beyond it
        std::int32_t ChunkCount; // as announced
        // Chunks 0 to InOrderCount - 1, each at its index's position, zero where none wrote; the
        // buffer ends with the last byte of chunk InOrderCount - 1. Chunk InOrderCount is missing.
        std::vector<std::uint8_t> InOrder;
        std::int32_t InOrderCount = 0;
        // The chunks stored beyond the missing one, by index.
        std::map<std::int32_t, std::vector<std::uint8_t>> Ahead;
    };

    // Writes a chunk's bytes at position, over what an earlier copy left, growing the buffer to hold them.
    static void WriteOver(std::vector<std::uint8_t>& buffer, std::size_t position, const std::uint8_t* data,
                          std::size_t length);
    // Appends chunk InOrderCount to the in-order buffer, then the waiting chunks that follow it.
    static void Append(OpenFrame& frame, const std::uint8_t* data, std::size_t length);
    // The frame's bytes in one buffer: every chunk at its index's position, zero where none wrote.
    static std::vector<std::uint8_t> FrameStreamOf(OpenFrame& frame);

    FrameShow showFrame_;
    std::optional<OpenFrame> frame_;
};
