#include "HandlerSequence.h"

#include <utility>

namespace {

// Holds a flag set for a scope and gives back what it was however the scope is left: also when
// a report throws (a box that cannot be shown), which then goes on where exceptions go.
class SetWhile {
public:
    explicit SetWhile(bool& flag) noexcept : flag_(flag), was_(std::exchange(flag, true)) {}
    ~SetWhile() { flag_ = was_; }
    SetWhile(const SetWhile&) = delete;
    SetWhile& operator=(const SetWhile&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace

HandlerSequence::HandlerSequence(PacedTransmission& transmission, std::function<std::string()> hostText,
                                 Report report, std::function<void()> idle)
    : transmission_(transmission), hostText_(std::move(hostText)), end_([this] { transmissionEnded_.Signal(); }),
      report_(std::move(report)), idle_(std::move(idle))
{
}

void HandlerSequence::TakeTransmissionEnd()
{
    transmissionEnded_.Drain();
    const std::optional<PacedTransmission::End> end = end_.Take();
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
    const std::function<void()> atEnd = std::move(handlers_.front().atEnd);
    handlers_.pop_front();
    if (atEnd)
        atEnd();
}

void HandlerSequence::Begin(PacedRecords records)
{
    // The host as the user left it when this handler's sends begin.
    sending_ = true;
    transmission_.Begin(hostText_(), std::move(records), [this](PacedTransmission::End end) {
        end_.Post([&](std::optional<PacedTransmission::End>& posted) { posted = std::move(end); });
    });
}

void HandlerSequence::Advance()
{
    // Re-entered from a step or from a report's nested event loop, it only queues: the loop below
    // takes what was queued in turn.
    if (advancing_ || sending_)
        return;
    {
        const SetWhile advancing(advancing_);
        while (!sending_ && !handlers_.empty()) {
            std::deque<Step>& steps = handlers_.front().steps;
            if (steps.empty()) {
                End();
                continue;
            }
            const Step step = std::move(steps.front());
            steps.pop_front();
            try {
                if (step.act) {
                    step.act();
                } else if (step.goOn) {
                    if (!step.goOn())
                        End();
                } else if (PacedRecords records = step.records(); !records.empty()) {
                    Begin(std::move(records));
                }
            } catch (...) {
                sending_ = false;
                Fail(std::current_exception());
            }
        }
    }
    if (!Busy() && idle_)
        idle_();
}

void HandlerSequence::Sent(const PacedTransmission::End& end)
{
    sending_ = false;
    if (end.failure) {
        const SetWhile advancing(advancing_); // what the report's box lets happen waits for its turn
        Fail(end.failure);
    }
    Advance();
}

void HandlerSequence::Fail(std::exception_ptr failure)
{
    End(); // the rest of the failed handler is not made
    report_(failure);
}
