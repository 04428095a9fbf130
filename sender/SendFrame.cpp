#include "SendFrame.h"

void SendFrame(const std::vector<std::uint8_t>& stream, const SendRecord& sendToServer,
               Sleeper& sleeper)
{
    // The pause after one chunk and the pause before the next are slept as one: the same time
    // on the wire, half the wake-ups and half their lateness.
    bool pauseOwed = false;
    for (const RecordBytes& record : FrameRecords(stream, ClientToServerFrame)) {
        const bool chunk = IsChunkRecord(record);
        if (chunk)
            sleeper.Sleep(pauseOwed ? 2 * ChunkPause : ChunkPause);
        else if (pauseOwed)
            sleeper.Sleep(ChunkPause);
        pauseOwed = chunk;
        sendToServer(record.data(), record.size());
    }
}
