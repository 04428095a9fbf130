/*
 * Sorts incoming frame datagrams by sender and counts which frames came through. Handle gives each
 * datagram to DispatchFrameRecord, together with a callable that finds or creates the sender's
 * Session. A Session wraps a FrameReassembly and compares its state before and after a step to
 * tell complete frames from dropped ones. The callback it hands to the reassembly feeds the folder
 * first and the watcher second. Folder, watcher and counters belong to the owner and are shared by
 * its sessions.
 */
#include "ReceivingSessions.h"

#include <algorithm>

// One client's frame in the making. The reassembly decides completeness; this only watches
// its outcome, to count frames that were dropped.
class ReceivingSessions::Session final : public FrameReceiver {
public:
    // The callback captures this, so a Session must stay at one address for life; the map's
    // unique_ptr keeps it there.
    Session(ReceivingSessions& owner, const PeerAddress& peer)
        : owner_(owner), reassembly_([this, peer](std::span<const std::uint8_t> FrameStream) {
              if (owner_.folder_ != nullptr)
                  owner_.folder_->Write(FrameStream);
              if (owner_.watcher_)
                  owner_.watcher_(peer, FrameStream);
              // Set last, so a frame whose folder write or watcher throws is not taken for
              // complete.
              shown_ = true;
          })
    {
    }

    void StartFrame(const TControlPacket& packet) override
    {
        // Read before the reassembly sees the Start, which can change whether a frame is open.
        const bool hadChunks = reassembly_.FrameOpen() && chunksStored_ > 0;
        reassembly_.StartFrame(packet);
        if (hadChunks) // a Start may also be refused by its bounds; the frame then stays open
            ++owner_.dropped_;
        chunksStored_ = 0;
    }

    void StoreChunk(const TChunkPacket& packet) override
    {
        if (reassembly_.FrameOpen())
            ++chunksStored_;
        reassembly_.StoreChunk(packet);
    }

    // The callback sets shown_ during the inner FinishFrame, which is how the outcome gets back
    // here. A Stop that arrives with no frame open and shows nothing counts as neither complete
    // nor dropped.
    void FinishFrame(const TControlPacket& packet) override
    {
        const bool wasOpen = reassembly_.FrameOpen();
        shown_ = false;
        reassembly_.FinishFrame(packet);
        if (shown_)
            ++owner_.complete_;
        else if (wasOpen)
            ++owner_.dropped_;
        chunksStored_ = 0;
    }

    bool HoldsPartOfAFrame() const { return reassembly_.FrameOpen() && chunksStored_ > 0; }

    Clock::time_point lastHeard{};

private:
    ReceivingSessions& owner_;
    FrameReassembly reassembly_;
    std::uint64_t chunksStored_ = 0;
    bool shown_ = false;
};

ReceivingSessions::ReceivingSessions(FrameFolder* folder, ServerLog log)
    : folder_(folder), log_(std::move(log))
{
}

// Defined here because the map's unique_ptr needs the complete Session type to delete it; the
// header only declares it.
ReceivingSessions::~ReceivingSessions() = default;

ReceivingSessions::Session& ReceivingSessions::SessionOf(const PeerAddress& peer, Clock::time_point now)
{
    auto found = sessions_.find(peer);
    if (found == sessions_.end()) {
        if (sessions_.size() >= MaxSenders) {
            const auto quietest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
                return a.second->lastHeard < b.second->lastHeard;
            });
            Forget(quietest, "to make room for " + PeerText(peer) + " (" + std::to_string(MaxSenders) +
                                 " clients at most)");
        }
        found = sessions_.emplace(peer, std::make_unique<Session>(*this, peer)).first;
        log_("receiving frames from " + PeerText(peer));
    }
    // Also needed for a new session, whose lastHeard starts at the clock's epoch and would look
    // silent to the next ForgetSilent.
    found->second->lastHeard = now;
    return *found->second;
}

void ReceivingSessions::Forget(std::map<PeerAddress, std::unique_ptr<Session>>::iterator session, const std::string& why)
{
    if (session->second->HoldsPartOfAFrame())
        ++dropped_;
    log_("forgot " + PeerText(session->first) + " " + why);
    sessions_.erase(session);
}

void ReceivingSessions::ForgetSilent(Clock::time_point now)
{
    for (auto session = sessions_.begin(); session != sessions_.end();) {
        // Taken before Forget erases the entry; erasing from a map leaves the other iterators
        // valid.
        const auto next = std::next(session);
        if (now - session->second->lastHeard >= SilenceLimit)
            Forget(session, "after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(SilenceLimit).count()) +
                                " s without a datagram");
        session = next;
    }
}

std::vector<PeerAddress> ReceivingSessions::PeerList() const
{
    std::vector<PeerAddress> peers;
    peers.reserve(sessions_.size());
    for (const auto& [peer, session] : sessions_)
        peers.push_back(peer);
    return peers;
}

void ReceivingSessions::Handle(ClientCommand command, std::span<const std::uint8_t> datagram,
                               const PeerAddress& from, Clock::time_point now)
{
    // The lookup is passed as a callable, so a datagram creates a session only when the dispatcher
    // calls it.
    if (DispatchFrameRecord(command, datagram, [&]() -> FrameReceiver& { return SessionOf(from, now); }))
        return;
    // Clean is sent twice in a row: the second finds no session.
    if (command == ClientCommand::Clean && sessions_.erase(from) != 0)
        log_(PeerText(from) + " ended its session (ClientToServer-Clean)");
}
