/*
 * Posts each frame into its sender's entry and each status over the last one. The frame's bytes
 * are copied because the span does not own them.
 */
#include "FrameMailbox.h"

#include <utility>

FrameMailbox::FrameMailbox(std::function<void()> wake) : mailbox_(std::move(wake)) {}

void FrameMailbox::FrameComplete(const PeerAddress& from, std::span<const std::uint8_t> frame)
{
    mailbox_.Post([&](Contents& contents) { contents.frames[from].assign(frame.begin(), frame.end()); });
}

void FrameMailbox::StatusChanged(ReceptionStatus status)
{
    mailbox_.Post([&](Contents& contents) { contents.status = std::move(status); });
}
