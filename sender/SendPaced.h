#pragma once
// Sending records as paced datagrams; for a frame (PacedFrameRecords):
//   Start, Start, [pause, chunk 0, pause] ... [pause, chunk n-1, pause], Stop, Stop
// The pauses around every chunk are the only flow control the protocol has: the server gets
// 20 ms per chunk to take it in. The control records travel twice because they are what the
// server cannot do without.

#include "FrameRecords.h"
#include "Sleeper.h"

#include <cstddef>
#include <functional>

// One datagram of the record's first length bytes.
using SendRecord = std::function<void(const void* record, std::size_t length)>;

// Sends the records in order, each after its pause. A failing send raises and ends them there.
void SendPaced(const PacedRecords& records, const SendRecord& send, Sleeper& sleeper);
