#pragma once
// The window's handlers run one after another, on the window's thread, in the order they came,
// each step after the one before it, as if every handler ran to its end before the next began.
// A step acts at once, or sends records through the paced transmission; the step after a send
// runs once its records have left, so the window's thread never waits for a pause or a lookup
// meanwhile. A step that fails ends its handler there: the failure is reported and the next
// handler begins.
//
// A handler's records all go to one address: a handler sends once, the host text read when its
// send begins and looked up once, on the transmission's thread. A host typed while a frame is on
// its way so applies, whole, from the next handler on.

#include "Mailbox.h"
#include "PacedTransmission.h"
#include "WakeUpEvent.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HandlerSequence {
public:
    struct Step {
        std::function<void()> act;             // acts on the window's thread
        std::function<PacedRecords()> records; // or: made at the step's turn, then sent
        std::function<bool()> goOn;            // or: the handler's later steps run only if it holds
    };
    static Step Do(std::function<void()> act) { return {std::move(act), {}, {}}; }
    static Step Send(std::function<PacedRecords()> records) { return {{}, std::move(records), {}}; }
    static Step OnlyIf(std::function<bool()> goOn) { return {{}, {}, std::move(goOn)}; }

    // Told the failure that ended a handler; may run a nested event loop (an error box).
    using Report = std::function<void(std::exception_ptr failure)>;

    // hostText is read on the window's thread when a handler's first send begins. idle is called
    // whenever the last handler has ended and nothing waits.
    HandlerSequence(PacedTransmission& transmission, std::function<std::string()> hostText, Report report,
                    std::function<void()> idle);

    // Readable once a transmission has ended: the window's event loop watches it and then calls
    // TakeTransmissionEnd, which runs the steps that follow.
    int TransmissionEndDescriptor() const noexcept { return transmissionEnded_.Descriptor(); }
    void TakeTransmissionEnd();

    // Queues a handler; it begins at once when nothing is under way. atEnd, if given, runs when
    // the handler has ended, by its last step, by a failure or by an OnlyIf that did not hold.
    void Run(std::vector<Step> handler, std::function<void()> atEnd = {});
    // True while a handler runs or waits.
    bool Busy() const noexcept { return advancing_ || sending_ || !handlers_.empty(); }
    // True while records are on their way.
    bool Sending() const noexcept { return sending_; }

private:
    struct Handler {
        std::deque<Step> steps;
        std::function<void()> atEnd;
    };

    void Advance();
    void Sent(const PacedTransmission::End& end);
    void Fail(std::exception_ptr failure);
    void End(); // of the handler that runs
    void Begin(PacedRecords records);

    PacedTransmission& transmission_;
    std::function<std::string()> hostText_;
    // How the transmission under way ended, handed over from its thread.
    WakeUpEvent transmissionEnded_;
    Mailbox<std::optional<PacedTransmission::End>> end_;
    Report report_;
    std::function<void()> idle_;

    std::deque<Handler> handlers_; // the first is the one that runs
    bool advancing_ = false;
    bool sending_ = false;
};
