/*
 * Builds the datagrams through PacedFrameRecords, with the caller's chunk pause.
 */
#include "FrameDatagrams.h"

std::vector<OutgoingDatagram> FrameDatagrams(const std::vector<std::uint8_t>& frame, std::chrono::microseconds chunkPause)
{
    return PacedFrameRecords(frame, ServerToClientFrame, chunkPause);
}
