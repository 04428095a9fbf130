#pragma once
// The frames clients send ("Client To Server"): one reassembly per client, with the same
// completeness rules, bounds and memory as the client's own. Each complete frame goes to the
// folder, if there is one; "ClientToServer-Clean" ends the client's session.
//
// Sessions are bounded: at most MaxSenders at once (a new client makes room by ending the one heard
// from least recently), and a client silent for SilenceLimit is forgotten, so clients that stop
// without their Clean, or forged sources, cannot pile up.

#include "FrameFolder.h"
#include "FrameReassembly.h"
#include "PeerAddress.h"
#include "Recognition.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

using ServerLog = std::function<void(const std::string& line)>;
using Clock = std::chrono::steady_clock;
// Sees every complete frame a client sent, after the folder has it; called on the receiving thread.
using FrameWatcher = std::function<void(const PeerAddress& from, std::span<const std::uint8_t> frame)>;

class ReceivingSessions {
public:
    static constexpr std::size_t MaxSenders = 64;
    static constexpr Clock::duration SilenceLimit = std::chrono::seconds(10);

    // folder may be null: frames are then counted only.
    ReceivingSessions(FrameFolder* folder, ServerLog log);
    ~ReceivingSessions();
    ReceivingSessions(const ReceivingSessions&) = delete;
    ReceivingSessions& operator=(const ReceivingSessions&) = delete;

    // One datagram of a client's frame or its Clean; other commands are not for this side.
    // Throws when the frame cannot be stored; its session stays as it was.
    void Handle(ClientCommand command, std::span<const std::uint8_t> datagram, const PeerAddress& from,
                Clock::time_point now);
    // Ends the sessions of clients not heard from for SilenceLimit by now.
    void ForgetSilent(Clock::time_point now);

    std::uint64_t FramesComplete() const noexcept { return complete_; }
    // Frames that were begun and never completed: a Stop with a chunk missing, a new Start after
    // chunks of a frame whose Stop did not come, or a session ended with chunks of a frame.
    std::uint64_t FramesDropped() const noexcept { return dropped_; }
    std::size_t Peers() const noexcept { return sessions_.size(); }
    // The clients with a session now, in address order.
    std::vector<PeerAddress> PeerList() const;

    void WatchFrames(FrameWatcher watcher) { watcher_ = std::move(watcher); }

private:
    class Session;

    Session& SessionOf(const PeerAddress& peer, Clock::time_point now);
    void Forget(std::map<PeerAddress, std::unique_ptr<Session>>::iterator session, const std::string& why);

    FrameFolder* folder_;
    ServerLog log_;
    FrameWatcher watcher_;
    std::map<PeerAddress, std::unique_ptr<Session>> sessions_;
    std::uint64_t complete_ = 0;
    std::uint64_t dropped_ = 0;
};
