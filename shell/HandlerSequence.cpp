/*
 * Works through a queue of handlers, each a queue of steps, in the loop of Advance. A step that
 * acts is followed at once by the next; a step that sends sets sending_ and leaves the loop. The
 * transmission's end is posted to end_, which signals the descriptor, and TakeTransmissionEnd then
 * resumes the loop through Sent.
 */
#include "HandlerSequence.h"

HandlerSequence::HandlerSequence(PacedTransmission& transmission, Report report, std::function<void()> idle)
    : transmission_(transmission), end_([this] { transmissionEnded_.Signal(); }), report_(std::move(report)),
      idle_(std::move(idle))
{
}

void HandlerSequence::TakeTransmissionEnd()
{
    // Drained before the take: an end posted in between signals again, while draining afterwards
    // could wipe out its wake-up. The outer optional tells "nothing ended" from an end without
    // failure, which is a null exception_ptr.
    transmissionEnded_.Drain();
    const std::optional<std::exception_ptr> end = end_.Take();
    if (end)
        Sent(*end);
}

void HandlerSequence::Run(std::vector<Step> handler, std::function<void()> atEnd)
{
    handlers_.push_back({{std::make_move_iterator(handler.begin()), std::make_move_iterator(handler.end())},
                         std::move(atEnd)});
    Advance();
}

void HandlerSequence::End()
{
    // Moved out and popped before the call, so atEnd sees the queue without its own handler and
    // may queue another.
    const std::function<void()> atEnd = std::move(handlers_.front().atEnd);
    handlers_.pop_front();
    if (atEnd)
        atEnd();
}

void HandlerSequence::Advance()
{
    // Re-entered from a step or from a report's nested event loop, it only queues: the loop below
    // takes what was queued in turn.
    if (advancing_ || sending_)
        return;
    advancing_ = true;
    while (!sending_ && !handlers_.empty()) {
        std::deque<Step>& steps = handlers_.front().steps;
        if (steps.empty()) {
            End();
            continue;
        }
        // The step leaves the queue before it runs, since it may reach Run through a nested event
        // loop and must not be found there again.
        const Step step = std::move(steps.front());
        steps.pop_front();
        try {
            if (step.act) {
                step.act();
                continue;
            }
            PacedRecords records = step.records();
            if (records.empty())
                continue;
            // Set before Begin and cleared in the catch: if Begin throws, no end will arrive to
            // clear it and the queue would stand still.
            sending_ = true;
            transmission_.Begin(std::move(records), [this](std::exception_ptr failure) {
                end_.Post([&](std::optional<std::exception_ptr>& end) { end = failure; });
            });
        } catch (...) {
            sending_ = false;
            Fail(std::current_exception());
        }
    }
    advancing_ = false;
    // Called with advancing_ already false, so a handler that idle_ queues starts at once.
    if (!Busy() && idle_)
        idle_();
}

void HandlerSequence::Sent(std::exception_ptr failure)
{
    sending_ = false;
    if (failure) {
        advancing_ = true; // what the report's box lets happen waits for its turn
        Fail(failure);
        advancing_ = false;
    }
    Advance();
}

void HandlerSequence::Fail(std::exception_ptr failure)
{
    End(); // the rest of the failed handler is not made
    report_(failure);
}
