#pragma once
// The window's handlers run one after another, on the window's thread, in the order they came,
// each step after the one before it, as if every handler ran to its end before the next began.
// A step either acts at once or sends records through the paced transmission; the step after
// a send runs once its records have left, so the window's thread never waits for a pause or a
// lookup meanwhile. A step that fails ends its handler there: the failure is reported and the
// next handler begins.

#include "Mailbox.h"
#include "PacedTransmission.h"
#include "WakeUpEvent.h"

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class HandlerSequence {
public:
    struct Step {
        std::function<void()> act;             // acts on the window's thread
        std::function<PacedRecords()> records; // or: made at the step's turn, then sent
    };
    static Step Do(std::function<void()> act) { return {std::move(act), {}}; }
    static Step Send(std::function<PacedRecords()> records) { return {{}, std::move(records)}; }

    // Told the failure that ended a handler; may run a nested event loop (an error box).
    using Report = std::function<void(std::exception_ptr failure)>;

    // idle is called whenever the last handler has ended and nothing waits.
    HandlerSequence(PacedTransmission& transmission, Report report, std::function<void()> idle);

    // Readable once a transmission has ended: the window's event loop watches it and then calls
    // TakeTransmissionEnd, which runs the steps that follow.
    int TransmissionEndDescriptor() const noexcept { return transmissionEnded_.Descriptor(); }
    void TakeTransmissionEnd();

    // Queues a handler; it begins at once when nothing is under way. atEnd, if given, runs when
    // the handler has ended, by its last step or by a failure.
    void Run(std::vector<Step> handler, std::function<void()> atEnd = {});
    // True while a handler runs or waits.
    bool Busy() const noexcept { return advancing_ || sending_ || !handlers_.empty(); }

private:
    void Advance();
    void Sent(std::exception_ptr failure);
    void Fail(std::exception_ptr failure);

    PacedTransmission& transmission_;
    // How the transmission under way ended, handed over from its thread.
    WakeUpEvent transmissionEnded_;
    Mailbox<std::optional<std::exception_ptr>> end_;
    Report report_;
    std::function<void()> idle_;
    struct Handler {
        std::deque<Step> steps;
        std::function<void()> atEnd;
    };
    void End(); // of the handler that runs

    std::deque<Handler> handlers_; // the first is the one that runs
    bool advancing_ = false;
    bool sending_ = false;
};
