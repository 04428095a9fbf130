#pragma once
// The frames the server sends ("Server To Client"): to every client that asked with
// "ServerToClient-Start", until it says "ServerToClient-Stop". Frames are taken from the source
// at the chosen rate, one for all clients, and each client's copy is paced on its own: nothing
// here blocks, the owner's event loop calls Run when WakeUpAt says so.
//
// At most MaxWatchers clients are served at once; a new one makes room by ending the one whose
// request is oldest. A watching client sends nothing between its Start and its Stop, so silence
// alone never ends its session.

#include "FrameFolder.h"
#include "FrameRecords.h"
#include "FrameSource.h"
#include "ReceivingSessions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// Sends one datagram to address (network order) at port; throws on failure.
using SendDatagram = std::function<void(std::uint32_t address, std::uint16_t port, const std::vector<std::uint8_t>& bytes)>;

struct SendingSettings {
    std::uint16_t clientPort = LocalPort;
    int framesPerSecond = 5;
    std::chrono::milliseconds chunkPause{ChunkPause};
};

class SendingSessions {
public:
    static constexpr std::size_t MaxWatchers = 64;

    // keepSent may be null; otherwise every frame taken from the source is written there too.
    SendingSessions(FrameSource& source, SendDatagram send, SendingSettings settings, FrameFolder* keepSent,
                    ServerLog log);

    // "ServerToClient-Start" from address: its first frame leaves at once. A repeated request
    // changes nothing but the age of the request.
    void Begin(std::uint32_t address, Clock::time_point now);
    // "ServerToClient-Stop": nothing more goes to address, not even the rest of the frame under way.
    void End(std::uint32_t address);

    // Sends what is due by now: a new frame for every client whose last one is out, and the
    // datagrams whose pause has passed.
    void Run(Clock::time_point now);
    // When Run has something to do next; none while no client is served.
    std::optional<Clock::time_point> WakeUpAt() const;

    std::uint64_t FramesSent() const noexcept { return framesSent_; }
    std::size_t Peers() const noexcept { return clients_.size(); }

private:
    struct Transmission {
        std::shared_ptr<const PacedRecords> datagrams;
        std::size_t next = 0;
        Clock::time_point due;
    };
    struct Client {
        std::optional<Transmission> underWay;
        Clock::time_point requested;
    };

    enum class Progress { UnderWay, Finished, Failed };

    void TakeFrame(Clock::time_point now);
    Progress Continue(std::uint32_t address, Transmission& transmission, Clock::time_point now);

    FrameSource& source_;
    SendDatagram send_;
    SendingSettings settings_;
    FrameFolder* keepSent_;
    ServerLog log_;
    std::map<std::uint32_t, Client> clients_;
    Clock::time_point nextFrame_{};
    std::string lastSourceError_;
    std::uint64_t framesSent_ = 0;
};
