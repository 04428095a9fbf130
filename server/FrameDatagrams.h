#pragma once
// One frame as the datagrams a client reassembles:
//   Start, Start, [pause] chunk 0, [pause] chunk 1, ... [pause] chunk n-1, [pause] Stop, Stop
// The control records travel twice, as the client sends its own, because a lost Start or Stop
// costs the whole frame; a repeated Start before the first chunk and a repeated Stop after the
// first have no effect on the client.

#include <cstdint>
#include <vector>

struct OutgoingDatagram {
    std::vector<std::uint8_t> Bytes;
    bool PauseBefore = false; // the sender waits its chunk pause before this one
};

// Throws EClientError for a frame too large for the record's 32-bit FrameSize.
std::vector<OutgoingDatagram> FrameDatagrams(const std::vector<std::uint8_t>& frame);
