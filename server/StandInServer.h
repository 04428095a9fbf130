#pragma once
// The server's event loop: one socket, one thread. It waits in poll for a datagram, a signal or
// the next send that is due, so receiving never stops for sending and nothing sleeps.

#include "FrameFolder.h"
#include "FrameSource.h"
#include "ReceivingSessions.h"
#include "ReceptionWatcher.h"
#include "SendingSessions.h"
#include "ServerOptions.h"
#include "net/UdpSocket.h"

#include <memory>
#include <optional>

class StandInServer {
public:
    // Binds the socket and prepares the source and folders; throws EClientError when any of
    // them cannot be had.
    StandInServer(const ServerOptions& options, ServerLog log);

    // Runs until a byte arrives on stopDescriptor (a signal); returns then.
    void Run(int stopDescriptor);

    std::string StatusLine() const;

    // From now on the watcher sees every complete frame and each status; call it before Run.
    void Watch(ReceptionWatcher& watcher);

private:
    void HandleDatagrams(Clock::time_point now);
    void Handle(std::span<const std::uint8_t> datagram, const PeerAddress& from, Clock::time_point now);

    void ReportStatus(Clock::time_point now);

    ServerLog log_;
    ReceptionWatcher* watcher_ = nullptr;
    std::unique_ptr<UdpSocket> socket_;
    std::unique_ptr<FrameSource> source_;
    std::optional<FrameFolder> saveFolder_;
    std::optional<FrameFolder> keepSentFolder_;
    ReceivingSessions receiving_;
    SendingSessions sending_;
};
