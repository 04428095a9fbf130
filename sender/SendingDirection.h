#pragma once
// The client-to-server direction as one part: the window's handlers in their order
// (HandlerSequence), their records on the paced transmission's thread, the tick with its capture,
// and the rules that keep the wire whole whatever the window lets a person do meanwhile:
// - every handler's records go to the one address its host text named when its sends began;
// - at most one tick waits behind the handler under way, and none runs while an error box is open;
// - closing the window lets the frame on its way finish and the handlers of the clicks made
//   before the close run with their records; no tick starts after the close.
// The window posts clicks and ticks here and is called back, on its own thread, for each of its
// steps; the transmission's thread calls only the route it was given, never the window.

#include "CaptureBitmap.h"
#include "CaptureFrame.h"
#include "HandlerSequence.h"
#include "PacedTransmission.h"
#include "Sleeper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

class SendingDirection {
public:
    using PollFunction = std::function<int(pollfd* descriptors, nfds_t count, int timeout)>;

    struct Parts {
        ServerRoute& route;                   // used on the transmission's thread; outlives this
        std::shared_ptr<Sleeper> sleeper;     // pauses on the transmission's thread
        // Captured from on the window's thread at a tick's turn, let go there at Stop; none: the
        // session's screen (FrameCapture).
        std::shared_ptr<CaptureSource> capture;
        std::function<std::string()> hostText; // read on the window's thread as a handler's sends begin
        std::function<bool()> boxOpen;        // an error box is open: ticks wait for it to close
        HandlerSequence::Report report;       // a handler's failure, until the window closes
        PollFunction poll = ::poll;           // Finish's wait for the records' end; a stand-in in tests
    };

    explicit SendingDirection(Parts parts);
    // Finishes what is under way and queued first (Finish).
    ~SendingDirection();
    SendingDirection(const SendingDirection&) = delete;
    SendingDirection& operator=(const SendingDirection&) = delete;

    // Readable once records have left: the window's event loop watches it and then calls
    // TakeTransmissionEnd, which runs the steps that follow.
    int TransmissionEndDescriptor() const noexcept { return handlers_.TransmissionEndDescriptor(); }
    void TakeTransmissionEnd() { handlers_.TakeTransmissionEnd(); }

    // A click's handler, run in turn after those posted before it.
    void Post(std::vector<HandlerSequence::Step> handler, std::function<void()> atEnd = {});
    // The timer came due: the tick (capture, then the frame's paced records) runs now, or once
    // the handler under way has ended; ticks missed meanwhile are not made up.
    void TickDue();
    // Stop: the tick that waits, if any, never runs, and the screen is let go (before Stop's
    // sends, which may fail: a screen granted until Stop is let go whatever comes).
    void Stop();

    // The window has closed: no tick from now on, and failures are no longer reported (there is
    // no window to report them in).
    void Close() noexcept;
    // Closes, then runs the handler under way and every one queued to its end. The calling
    // thread waits for their records: only for the window's end, when nobody looks at it.
    void Finish() noexcept;

private:
    friend struct SendingProbe; // the tests' one look inside

    PacedRecords CaptureAndPace();
    void RunTick();
    void OnIdle();

    Parts parts_;
    std::vector<std::uint8_t> frameStream_; // capacity kept from tick to tick
    // Declared before the transmission, so that it is still there when the transmission's thread,
    // ending, tells it the last records have left.
    HandlerSequence handlers_;
    PacedTransmission transmission_;
    bool tickWaiting_ = false;
    bool closed_ = false;
};
