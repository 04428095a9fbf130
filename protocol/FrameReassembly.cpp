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
    frame_.emplace(OpenFrame{static_cast<std::size_t>(packet.FrameSize), packet.ChunkCount, {}, 0, {}});
}

void FrameReassembly::StoreChunk(const TChunkPacket& packet)
{
    if (!frame_)
        return;
    if (packet.ChunkIndex < 0 || packet.ChunkIndex >= frame_->ChunkCount || packet.DataSize < 0 ||
        packet.DataSize > ChunkSize)
        return;

    OpenFrame& frame = *frame_;
    const std::int32_t index = packet.ChunkIndex;
    const auto length = static_cast<std::size_t>(packet.DataSize);
    const std::uint8_t* data = packet.Data.data();
    // A later copy is written over the earlier one from the chunk's start; bytes of a longer earlier
    // copy beyond it stay, as they would in one buffer written in place.
    if (index < frame.InOrderCount)
        WriteOver(frame.InOrder, static_cast<std::size_t>(index) * ChunkSize, data, length);
    else if (index == frame.InOrderCount)
        Append(frame, data, length);
    else
        WriteOver(frame.Ahead[index], 0, data, length);
}

void FrameReassembly::WriteOver(std::vector<std::uint8_t>& buffer, std::size_t position, const std::uint8_t* data,
                                std::size_t length)
{
    if (buffer.size() < position + length)
        buffer.resize(position + length); // in the in-order buffer only the last chunk can end short
    std::copy_n(data, length, buffer.begin() + static_cast<std::ptrdiff_t>(position));
}

void FrameReassembly::Append(OpenFrame& frame, const std::uint8_t* data, std::size_t length)
{
    std::vector<std::uint8_t> waiting;
    for (;;) {
        // A short chunk before this one leaves zeros up to this one's position.
        frame.InOrder.resize(static_cast<std::size_t>(frame.InOrderCount) * ChunkSize);
        frame.InOrder.insert(frame.InOrder.end(), data, data + length);
        ++frame.InOrderCount;
        const auto next = frame.Ahead.find(frame.InOrderCount);
        if (next == frame.Ahead.end())
            return;
        waiting = std::move(next->second);
        frame.Ahead.erase(next);
        data = waiting.data();
        length = waiting.size();
    }
}

void FrameReassembly::FinishFrame(const TControlPacket& packet)
{
    if (!frame_)
        return;

    // Completeness is judged by the Stop's count, not the Start's: only the chunks the Stop names
    // are examined, and naming more chunks than were announced is an error that keeps the frame.
    // Chunks 0 to InOrderCount - 1 are there and chunk InOrderCount is not, so the first missing
    // chunk is known without a search.
    bool complete = packet.ChunkCount <= frame_->InOrderCount;
    if (!complete && frame_->InOrderCount == frame_->ChunkCount)
        throw EClientError("Stop names chunk " + std::to_string(frame_->ChunkCount) + " of a frame announced with " +
                           std::to_string(frame_->ChunkCount) + " chunks");
    if (complete) {
        const std::size_t inOrderSize = frame_->InOrder.size();
        std::vector<std::uint8_t> FrameStream = FrameStreamOf(*frame_);
        try {
            showFrame_(FrameStream);
        } catch (...) {
            // The frame stays open as it was: its in-order buffer goes back, without what was
            // added behind it.
            FrameStream.resize(inOrderSize);
            frame_->InOrder = std::move(FrameStream);
            throw;
        }
    }
    DiscardFrame();
}

std::vector<std::uint8_t> FrameReassembly::FrameStreamOf(OpenFrame& frame)
{
    // A last chunk longer than the announced size makes the frame longer instead of being cut, so
    // the frame keeps every byte the server sent.
    std::size_t size = std::max(frame.FrameSize, frame.InOrder.size());
    if (!frame.Ahead.empty()) {
        const auto& [lastIndex, lastBytes] = *frame.Ahead.rbegin();
        size = std::max(size, static_cast<std::size_t>(lastIndex) * ChunkSize + lastBytes.size());
    }
    // Room is made in the in-order buffer itself before anything is moved, so memory running out
    // here leaves the frame exactly as it was. That buffer then becomes the frame: for a frame that
    // came in order, nothing is copied.
    frame.InOrder.reserve(size);
    std::vector<std::uint8_t> stream = std::move(frame.InOrder);
    stream.resize(size); // within the capacity reserved: allocates nothing
    for (const auto& [index, bytes] : frame.Ahead)
        std::copy(bytes.begin(), bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(index) * ChunkSize);
    return stream;
}

void FrameReassembly::DiscardFrame()
{
    frame_.reset();
}
