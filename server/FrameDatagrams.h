#pragma once
// One frame as the datagrams a client reassembles, paced as the client paces its own:
//   Start, Start, [p] chunk 0, [2p] chunk 1, ... [2p] chunk n-1, [p] Stop, Stop
// The control records travel twice, as the client sends its own, because a lost Start or Stop
// costs the whole frame; a repeated Start before the first chunk and a repeated Stop after the
// first have no effect on the client.

#include "FrameRecords.h"

#include <chrono>
#include <cstdint>
#include <vector>

using OutgoingDatagram = PacedRecord;

// Throws EClientError for a frame too large for the record's 32-bit FrameSize.
std::vector<OutgoingDatagram> FrameDatagrams(const std::vector<std::uint8_t>& frame, std::chrono::microseconds chunkPause);
