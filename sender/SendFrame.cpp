/*
 * Turns a frame's bytes into client-to-server records and sends them in order, sleeping before
 * each one that has a positive pause; a throwing send leaves the rest unsent.
 */
#include "SendFrame.h"

void SendPaced(const PacedRecords& records, const SendRecord& sendToServer, Sleeper& sleeper)
{
    for (const PacedRecord& record : records) {
        if (record.PauseBefore.count() > 0)
            sleeper.Sleep(record.PauseBefore);
        sendToServer(record.Bytes.data(), record.Bytes.size());
    }
}

void SendFrame(const std::vector<std::uint8_t>& stream, const SendRecord& sendToServer,
               Sleeper& sleeper)
{
    SendPaced(PacedFrameRecords(stream, ClientToServerFrame), sendToServer, sleeper);
}
