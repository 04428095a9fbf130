#include "SendFrame.h"

#include "Packets.h"

#include <span>

void SendFrame(const std::vector<std::uint8_t>& stream, const SendRecord& sendToServer,
               Sleeper& sleeper)
{
    const auto FrameSize = static_cast<std::int32_t>(stream.size());
    const std::int32_t ChunkCount = FrameSize / ChunkSize + (FrameSize % ChunkSize != 0 ? 1 : 0);

    const ControlBytes start = BuildControlPacket(Command::ClientToServerStart, ChunkCount, FrameSize);
    sendToServer(start.data(), start.size());
    sendToServer(start.data(), start.size());

    for (std::int32_t i = 0; i < ChunkCount; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i) * ChunkSize;
        const std::size_t length = i < ChunkCount - 1 ? ChunkSize : stream.size() - offset;
        const ChunkBytes chunk = BuildChunkPacket(Command::ClientToServerContinue, i,
                                                  std::span(stream).subspan(offset, length));
        sleeper.Sleep(ChunkPause);
        sendToServer(chunk.data(), chunk.size());
        sleeper.Sleep(ChunkPause);
    }

    const ControlBytes stop = BuildControlPacket(Command::ClientToServerStop, ChunkCount, FrameSize);
    sendToServer(stop.data(), stop.size());
    sendToServer(stop.data(), stop.size());
}
