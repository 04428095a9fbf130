#include "SendFrame.h"

void SendFrame(const std::vector<std::uint8_t>& stream, const SendRecord& sendToServer,
               Sleeper& sleeper)
{
    for (const RecordBytes& record : FrameRecords(stream, ClientToServerFrame)) {
        const bool chunk = IsChunkRecord(record);
        if (chunk)
            sleeper.Sleep(ChunkPause);
        sendToServer(record.data(), record.size());
        if (chunk)
            sleeper.Sleep(ChunkPause);
    }
}
