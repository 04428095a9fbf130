#include "FrameDatagrams.h"

#include "FrameRecords.h"

std::vector<OutgoingDatagram> FrameDatagrams(const std::vector<std::uint8_t>& frame)
{
    std::vector<RecordBytes> records = FrameRecords(frame, ServerToClientFrame);
    std::vector<OutgoingDatagram> datagrams;
    datagrams.reserve(records.size());
    bool afterChunk = false;
    for (RecordBytes& record : records) {
        const bool chunk = IsChunkRecord(record);
        datagrams.push_back({std::move(record), chunk || afterChunk});
        afterChunk = chunk;
    }
    return datagrams;
}
