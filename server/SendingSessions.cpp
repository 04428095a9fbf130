/*
 * Sends frames from one source to several clients, each at its own pace, without blocking. Begin
 * and End keep the client table, which is keyed by IPv4 address alone, so two requests from one
 * host share an entry. Run first lets TakeFrame hand a new frame to the idle clients, then lets
 * Continue send each client's due datagrams, so a new frame starts leaving in the same call.
 * WakeUpAt tells the caller when to call Run again.
 */
#include "SendingSessions.h"

#include "PeerAddress.h"

#include <algorithm>
#include <exception>
#include <iterator>

SendingSessions::SendingSessions(FrameSource& source, SendDatagram send, SendingSettings settings,
                                 FrameFolder* keepSent, ServerLog log)
    : source_(source), send_(std::move(send)), settings_(settings), keepSent_(keepSent), log_(std::move(log))
{
}

void SendingSessions::Begin(std::uint32_t address, Clock::time_point now)
{
    if (const auto known = clients_.find(address); known != clients_.end()) {
        known->second.requested = now;
        return;
    }
    if (clients_.size() >= MaxWatchers) {
        const auto oldest = std::min_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
            return a.second.requested < b.second.requested;
        });
        log_("stopped sending to " + AddressText(oldest->first) + " to make room for " + AddressText(address) + " (" +
             std::to_string(MaxWatchers) + " clients at most)");
        clients_.erase(oldest);
    }
    if (clients_.empty())
        nextFrame_ = now; // the rate's clock starts with the first client
    clients_.emplace(address, Client{std::nullopt, now});
    log_("sending frames to " + AddressText(address) + ":" + std::to_string(settings_.clientPort));
}

void SendingSessions::End(std::uint32_t address)
{
    if (clients_.erase(address) != 0)
        log_("stopped sending to " + AddressText(address) + " (ServerToClient-Stop)");
}

void SendingSessions::Run(Clock::time_point now)
{
    // With nobody served the frame clock stands still; Begin sets nextFrame_ afresh for the next
    // first client.
    if (clients_.empty())
        return;
    if (now >= nextFrame_)
        TakeFrame(now);
    // A failed send removes only that client. An idle client has nothing to continue and is
    // reported as UnderWay, which leaves it in the table.
    for (auto client = clients_.begin(); client != clients_.end();) {
        auto& underWay = client->second.underWay;
        const Progress progress = underWay ? Continue(client->first, *underWay, now) : Progress::UnderWay;
        if (progress == Progress::Finished) {
            ++framesSent_;
            underWay.reset();
        }
        client = progress == Progress::Failed ? clients_.erase(client) : std::next(client);
    }
}

void SendingSessions::TakeFrame(Clock::time_point now)
{
    // The clock moves on before the returns below, so a skipped or failed frame uses up its turn
    // too. At 5 frames per second the interval is 200 ms: a frame due at 1000 ms and taken at 1050
    // puts the next at 1200, while one taken at 1500 puts it at 1500.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                          settings_.framesPerSecond;
    // Frames missed while the machine was busy are not made up.
    nextFrame_ = std::max(nextFrame_ + interval, now);

    bool anyIdle = false;
    for (const auto& client : clients_)
        anyIdle = anyIdle || !client.second.underWay;
    if (!anyIdle)
        return; // every client still has the last frame under way: this one is skipped
    // One read-only list serves all the clients that start this frame; it is freed when the last
    // of them finishes or is erased.
    std::shared_ptr<const PacedRecords> datagrams;
    try {
        const std::vector<std::uint8_t> frame = source_.NextFrame();
        // An exception from the keepSent write ends in the same handler as a source error, and the
        // frame then goes to nobody.
        datagrams = std::make_shared<const PacedRecords>(PacedFrameRecords(frame, ServerToClientFrame, settings_.chunkPause));
        if (keepSent_ != nullptr)
            keepSent_->Write(frame);
        // A success resets the memory, so the same error is logged again if it returns later.
        lastSourceError_.clear();
    } catch (const std::exception& error) {
        // Said once, not once per frame, while the source keeps failing the same way.
        if (error.what() != lastSourceError_)
            log_(std::string("no frame to send: ") + error.what());
        lastSourceError_ = error.what();
        return;
    }
    for (auto& client : clients_)
        if (!client.second.underWay)
            client.second.underWay = Transmission{datagrams, 0, now};
}

SendingSessions::Progress SendingSessions::Continue(std::uint32_t address, Transmission& transmission, Clock::time_point now)
{
    const auto& datagrams = *transmission.datagrams;
    while (transmission.due <= now) {
        try {
            send_(address, settings_.clientPort, datagrams[transmission.next].Bytes);
        } catch (const std::exception& error) {
            log_("stopped sending to " + AddressText(address) + ": " + error.what());
            return Progress::Failed;
        }
        if (++transmission.next == datagrams.size())
            return Progress::Finished;
        // The pause runs from this call's now, so a late wake-up delays the rest of the frame and
        // does not bunch it. With no pause, due stays in the past and the loop sends on: a
        // chunkPause of 0 puts the frame out in one call.
        if (const auto pause = datagrams[transmission.next].PauseBefore; pause.count() > 0)
            transmission.due = now + pause;
    }
    return Progress::UnderWay;
}

// The earliest of the next frame and the due datagrams. With a frame due in 150 ms and a client's
// next datagram in 4 ms, the answer is 4 ms from now.
std::optional<Clock::time_point> SendingSessions::WakeUpAt() const
{
    if (clients_.empty())
        return std::nullopt;
    Clock::time_point wakeUp = nextFrame_;
    for (const auto& client : clients_)
        if (client.second.underWay)
            wakeUp = std::min(wakeUp, client.second.underWay->due);
    return wakeUp;
}
