#include "SendingDirection.h"

#include <cerrno>
#include <poll.h>

namespace {

SendingDirection::Parts WithDefaultCapture(SendingDirection::Parts parts)
{
    // Opened at the first tick, so a missing display is reported there, not at start-up.
    if (!parts.capture)
        parts.capture = std::make_shared<FrameCapture>();
    return parts;
}

} // namespace

SendingDirection::SendingDirection(Parts parts)
    : parts_(WithDefaultCapture(std::move(parts))),
      handlers_(
          transmission_, parts_.hostText,
          [this](std::exception_ptr failure) {
              if (!closed_)
                  parts_.report(failure);
          },
          [this] { OnIdle(); }),
      transmission_(parts_.route, parts_.sleeper)
{
}

SendingDirection::~SendingDirection()
{
    Finish();
}

void SendingDirection::Post(std::vector<HandlerSequence::Step> handler, std::function<void()> atEnd)
{
    handlers_.Run(std::move(handler), std::move(atEnd));
}

void SendingDirection::TickDue()
{
    // While an error box is open no tick runs; the timer goes on and ticks resume once it is
    // closed, so a host that cannot be resolved does not stack up boxes.
    if (closed_ || parts_.boxOpen())
        return;
    // A handler under way (a frame still leaving): this tick starts as soon as it has ended.
    if (handlers_.Busy()) {
        tickWaiting_ = true;
        return;
    }
    RunTick();
}

void SendingDirection::Stop()
{
    tickWaiting_ = false;
    parts_.capture->EndCapture();
}

void SendingDirection::RunTick()
{
    handlers_.Run({HandlerSequence::Send([this] { return CaptureAndPace(); })});
}

PacedRecords SendingDirection::CaptureAndPace()
{
    CaptureBitmap bitmap;
    // The stream is emptied on every path; its capacity stays for the next tick.
    struct EmptyAtEnd {
        std::vector<std::uint8_t>& stream;
        ~EmptyAtEnd() { stream.clear(); }
    } emptyAtEnd{frameStream_};
    // Nothing is sent, and nothing raised, while the screen has no picture yet (a desktop still
    // asking the user, a stream whose first frame has not come).
    if (!parts_.capture->CaptureFrame(bitmap, frameStream_))
        return {};
    return PacedFrameRecords(frameStream_, ClientToServerFrame);
}

void SendingDirection::OnIdle()
{
    if (!tickWaiting_)
        return;
    tickWaiting_ = false;
    if (!closed_ && !parts_.boxOpen())
        RunTick();
}

void SendingDirection::Close() noexcept
{
    closed_ = true;
    tickWaiting_ = false;
}

void SendingDirection::Finish() noexcept
{
    Close();
    // A handler only stays queued behind records on their way: each end lets the next ones run.
    while (handlers_.Sending()) {
        pollfd wait{handlers_.TransmissionEndDescriptor(), POLLIN, 0};
        // Where the descriptor cannot be waited on, the thread is: joined, it has told its end.
        // Either way nothing is on its way when this returns, and the window's endpoint may go.
        if (parts_.poll(&wait, 1, -1) < 0 && errno != EINTR)
            transmission_.Join();
        handlers_.TakeTransmissionEnd();
    }
}
