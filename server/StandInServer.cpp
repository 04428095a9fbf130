/*
 * Runs both directions of the server on one thread and one UDP socket. Each turn of Run sends what
 * is due, forgets silent clients, reports status once a second and then sleeps in poll until the
 * next deadline, a datagram or the stop descriptor. Arriving datagrams go through HandleDatagrams
 * to Handle, which passes start and stop requests to sending_ and the other recognized commands to
 * receiving_. Since nothing runs in parallel, the shared state needs no locks, but a slow frame
 * source, folder or watcher holds up the whole loop.
 */
#include "StandInServer.h"

#include "net/ReceiveSocket.h"
#include "Errors.h"
#include "PeerAddress.h"
#include "UdpEndpoint.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

// Datagrams taken per turn of the loop, so a flood from one client cannot hold up the pacing
// of the frames going out.
constexpr int DatagramsPerTurn = 256;
constexpr auto StatusInterval = std::chrono::seconds(1);

std::optional<FrameFolder> FolderFor(const std::optional<std::filesystem::path>& path, const char* prefix,
                                     FrameFolder::Naming naming)
{
    if (!path)
        return std::nullopt;
    return FrameFolder(*path, prefix, naming);
}

// Filled by position, so the order must follow the fields of SendingSettings.
SendingSettings SettingsOf(const ServerOptions& options)
{
    return {options.clientPort, options.framesPerSecond, options.chunkPause};
}

bool IsLoopback(std::uint32_t address)
{
    return (ntohl(address) >> 24) == 127;
}

// 1.2 ms becomes 2, and a time already past becomes 0, so poll only looks and returns. The cap of
// 1000 keeps the value within int.
int MillisecondsUntil(Clock::time_point then, Clock::time_point now)
{
    if (then <= now)
        return 0;
    // Rounded up: waking a little early would only spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(then - now);
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1000));
}

} // namespace

// receiving_ and sending_ keep pointers to the folders, and sending_ a reference to the source.
// The class must therefore declare those members first, since members are initialized in the order
// of declaration, not of this list. The send callback captures this, so the server must not move.
StandInServer::StandInServer(const ServerOptions& options, ServerLog log)
    : log_(std::move(log)), socket_(BindReceiveSocket(options.listenAddress, options.port)),
      source_(MakeFrameSource(options)),
      saveFolder_(FolderFor(options.saveFolder, "frame",
                            options.latestOnly ? FrameFolder::Naming::LatestOnly : FrameFolder::Naming::Numbered)),
      keepSentFolder_(FolderFor(options.keepSentFolder, "sent", FrameFolder::Naming::Numbered)),
      receiving_(saveFolder_ ? &*saveFolder_ : nullptr, log_),
      sending_(
          *source_,
          [this](std::uint32_t address, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
              socket_->SendTo(address, port, bytes.data(), bytes.size());
          },
          SettingsOf(options), keepSentFolder_ ? &*keepSentFolder_ : nullptr, log_)
{
    log_("listening on " + AddressText(options.listenAddress) + ":" + std::to_string(options.port) +
         ", sending " + source_->Description() + " at " + std::to_string(options.framesPerSecond) +
         " frames/s to port " + std::to_string(options.clientPort) + " of each client, pause " +
         std::to_string(options.chunkPause.count()) + " ms");
    if (options.source == FrameSourceKind::Screen && !IsLoopback(options.listenAddress))
        log_("warning: anyone who can reach " + AddressText(options.listenAddress) + ":" + std::to_string(options.port) +
             " can watch this screen");
}

void StandInServer::Run(int stopDescriptor)
{
    auto nextStatus = Clock::now() + StatusInterval;
    for (;;) {
        auto now = Clock::now();
        sending_.Run(now);
        receiving_.ForgetSilent(now);
        if (now >= nextStatus) {
            ReportStatus(now);
            // Keeps a steady beat after small delays; after a long one the missed reports are not
            // made up.
            nextStatus = std::max(nextStatus + StatusInterval, now);
        }
        // While no client is served, only the next status report limits the sleep.
        const auto wakeUp = std::min(nextStatus, sending_.WakeUpAt().value_or(nextStatus));
        pollfd waits[2] = {{socket_->Descriptor(), POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
        // The clock is read again because sending and reporting may have used up part of the wait.
        if (poll(waits, 2, MillisecondsUntil(wakeUp, Clock::now())) < 0) {
            if (errno == EINTR)
                continue;
            throw EClientError(std::string("Cannot wait for datagrams: ") + std::strerror(errno));
        }
        // Checked before the datagrams, so a stop is not put off by traffic. The descriptor is
        // only polled here; its pending signal is left for its owner to read.
        if ((waits[1].revents & POLLIN) != 0)
            break;
        if ((waits[0].revents & POLLIN) != 0)
            HandleDatagrams(Clock::now());
    }
    ReportStatus(Clock::now());
}

// The watcher is kept by address, so it must outlive its use by the server. A second call replaces
// the first watcher.
void StandInServer::Watch(ReceptionWatcher& watcher)
{
    watcher_ = &watcher;
    receiving_.WatchFrames([&watcher](const PeerAddress& from, std::span<const std::uint8_t> frame) {
        watcher.FrameComplete(from, frame);
    });
}

void StandInServer::ReportStatus(Clock::time_point now)
{
    log_(StatusLine());
    if (watcher_ != nullptr)
        watcher_->StatusChanged({receiving_.FramesComplete(), receiving_.FramesDropped(), receiving_.PeerList(), now});
}

// Takes datagrams until the socket is empty or the turn's limit is reached. What is left stays
// queued in the socket, and the next poll returns at once for it. The buffer is reused, so a frame
// record must be used up before the next receive.
void StandInServer::HandleDatagrams(Clock::time_point now)
{
    std::vector<std::uint8_t> buffer(UdpEndpoint::BufferSize);
    ReceivedDatagram received{};
    for (int i = 0; i < DatagramsPerTurn; ++i) {
        try {
            if (!socket_->TryReceive(buffer.data(), buffer.size(), received))
                return;
        } catch (const std::exception& error) {
            // A failed receive ends this turn only; the loop goes on.
            log_(std::string("receiving failed: ") + error.what());
            return;
        }
        if (received.length > buffer.size())
            continue; // longer than any record: not from a client
        Handle(std::span(buffer).first(received.length), {received.address, received.port}, now);
    }
}

// Exceptions stop here, so one datagram that cannot be handled costs a log line and not the
// server.
void StandInServer::Handle(std::span<const std::uint8_t> datagram, const PeerAddress& from, Clock::time_point now)
{
    const ClientCommand command = RecognizeClientCommand(datagram);
    try {
        switch (command) {
        case ClientCommand::SendStart:
            // Only the address is passed on: frames go to the configured client port, whatever
            // port the request came from.
            sending_.Begin(from.address, now);
            break;
        case ClientCommand::SendStop:
            sending_.End(from.address);
            break;
        case ClientCommand::None:
            break;
        default:
            receiving_.Handle(command, datagram, from, now);
            break;
        }
    } catch (const std::exception& error) {
        log_("datagram from " + PeerText(from) + " not handled: " + error.what());
    }
}

std::string StandInServer::StatusLine() const
{
    return "frames received " + std::to_string(receiving_.FramesComplete()) + " complete, " +
           std::to_string(receiving_.FramesDropped()) + " dropped; frames sent " +
           std::to_string(sending_.FramesSent()) + "; peers " + std::to_string(receiving_.Peers()) +
           " sending to us, " + std::to_string(sending_.Peers()) + " served";
}
