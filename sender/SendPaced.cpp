/*
 * Sends records in order on the calling thread, which the sleeper holds at each positive pause.
 */
#include "SendPaced.h"

void SendPaced(const PacedRecords& records, const SendRecord& send, Sleeper& sleeper)
{
    for (const PacedRecord& record : records) {
        if (record.PauseBefore.count() > 0)
            sleeper.Sleep(record.PauseBefore);
        send(record.Bytes.data(), record.Bytes.size());
    }
}
