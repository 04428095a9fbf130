#include "FrameDatagrams.h"

#include "Errors.h"
#include "Packets.h"

#include <limits>
#include <span>

std::vector<OutgoingDatagram> FrameDatagrams(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EClientError("A frame of " + std::to_string(frame.size()) + " bytes is too large to send");
    const auto FrameSize = static_cast<std::int32_t>(frame.size());
    const std::int32_t ChunkCount = FrameSize / ChunkSize + (FrameSize % ChunkSize != 0 ? 1 : 0);

    std::vector<OutgoingDatagram> datagrams;
    datagrams.reserve(static_cast<std::size_t>(ChunkCount) + 4);
    const ControlBytes start = BuildControlPacket(Command::ServerToClientStart, ChunkCount, FrameSize);
    datagrams.push_back({{start.begin(), start.end()}, false});
    datagrams.push_back({{start.begin(), start.end()}, false});
    for (std::int32_t i = 0; i < ChunkCount; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i) * ChunkSize;
        const std::size_t length = std::min<std::size_t>(ChunkSize, frame.size() - offset);
        const ChunkBytes chunk =
            BuildChunkPacket(Command::ServerToClientContinue, i, std::span(frame).subspan(offset, length));
        datagrams.push_back({{chunk.begin(), chunk.end()}, true});
    }
    const ControlBytes stop = BuildControlPacket(Command::ServerToClientStop, ChunkCount, FrameSize);
    datagrams.push_back({{stop.begin(), stop.end()}, ChunkCount > 0});
    datagrams.push_back({{stop.begin(), stop.end()}, false});
    return datagrams;
}
