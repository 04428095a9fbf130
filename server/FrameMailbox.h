#pragma once
// Hands what the server's thread sees over to the window's thread: the newest complete frame of
// each client and the newest status. A frame not yet taken is replaced by a newer one from the
// same client, so a slow window shows the newest frames instead of falling behind.

#include "Mailbox.h"
#include "ReceptionWatcher.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class FrameMailbox final : public ReceptionWatcher {
public:
    struct Contents {
        std::map<PeerAddress, std::vector<std::uint8_t>> frames;
        std::optional<ReceptionStatus> status;
    };

    // wake is called on the posting thread whenever the mailbox was empty and now holds
    // something; the receiver should then Take, on its own thread.
    explicit FrameMailbox(std::function<void()> wake);

    void FrameComplete(const PeerAddress& from, std::span<const std::uint8_t> frame) override;
    void StatusChanged(ReceptionStatus status) override;

    // Everything that arrived since the last Take; the mailbox is empty afterwards.
    Contents Take() { return mailbox_.Take(); }

private:
    Mailbox<Contents> mailbox_;
};
