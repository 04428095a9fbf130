#pragma once
// Someone who watches what clients send while the server runs: every complete frame, and once a
// second the counts and who is sending. Both are called on the thread that runs the server.

#include "PeerAddress.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

struct ReceptionStatus {
    std::uint64_t framesComplete = 0;
    std::uint64_t framesDropped = 0;
    std::vector<PeerAddress> peers; // the clients sending now, in address order
    std::chrono::steady_clock::time_point at;
};

class ReceptionWatcher {
public:
    virtual ~ReceptionWatcher() = default;
    virtual void FrameComplete(const PeerAddress& from, std::span<const std::uint8_t> frame) = 0;
    virtual void StatusChanged(ReceptionStatus status) = 0;
};
