#pragma once
// Private to the portal source: when the screen-cast stream runs. A tick takes one picture a
// second, but a producer may deliver far more than it is asked for (a wlroots portal on an
// output without a refresh rate copies every frame the compositor draws), and every picture
// costs the compositor a render and a copy of the whole screen. So the stream rests between
// ticks: it stops after a picture (where that loses nothing, below) and starts again a little
// before the next tick is due.
// A take never waits (it runs on the window's thread): it takes the newest picture there is.
// The next tick is expected as far from this one as this one was from the last, a tick at least:
// a frame that takes longer than a tick to send delays the next, and a stream started for a tick
// that has not come yet would deliver twice. How long before it the stream starts follows how
// long the producer took to deliver once started (a wlroots portal a frame; GNOME's, whose
// stream goes through PipeWire's daemon to a busy compositor, up to a few hundred ms), or at
// least took: a tick that comes before the picture does says the stream must start earlier, and
// the stream is not rested for a while (a starved desktop). A tick
// later than expected finds a picture kept fresh meanwhile: until it comes the stream runs again
// a while after each picture, for a while; a take after that (the ticks stopped for an error box)
// finds the last picture it kept, and starts the stream at once for the next.
// A producer that delivers on damage keeps a copy of the screen under way while it runs, and
// a rest that meets one spends the next change on a picture nobody gets (xdg-desktop-portal-wlr
// 0.7.1 hands that buffer over as corrupted when the stream pauses, and the copy then completes
// into it unseen): that change never comes. Such a producer keeps its rate by waiting, after
// each picture, out what is left of its least time between pictures counted from when that
// copy began, and only then begins the next. So the stream rests only just after a picture that
// leaves the producer waiting: its copy began (at the stream's start, a wake, or the end of the
// wait after the picture before) soon enough. A producer that keeps no rate (it offers no limit,
// as that portal does on an output without a refresh rate) begins again at once and is never
// rested. A take never rests a running stream either: on a still screen nothing comes, and
// running costs the producer nothing.
// Pure bookkeeping on a clock given by the caller; the stream applies what it says.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

class StreamPacing {
public:
    using Clock = std::chrono::steady_clock;

    // Client's tick: the shortest time from one take to the next.
    static constexpr Clock::duration Tick = std::chrono::seconds(1);
    // The stream starts this much earlier than the producer's slowest recent delivery, so that
    // its picture has come when the tick does...
    static constexpr Clock::duration Margin = std::chrono::milliseconds(60);
    // ...and at most this long before the next tick. A picture later than that after a start is
    // a change of a still screen, not the producer's delivery time.
    static constexpr Clock::duration LongestLead = std::chrono::milliseconds(500);
    // The delivery time supposed until one has been seen: GNOME's first after a rest. A quicker
    // producer's picture then comes early, and the stream wakes again nearer the tick.
    static constexpr Clock::duration FirstDelivery = std::chrono::milliseconds(250);
    // While a tick is later than expected, the stream runs again this long after each picture,
    // so the picture it takes stays fresh...
    static constexpr Clock::duration Refresh = std::chrono::milliseconds(200);
    // ...for at most this long past the expected time (ticks stop while an error box is open).
    static constexpr Clock::duration RefreshFor = std::chrono::seconds(2);
    // A producer whose picture after a start came after the tick it was started for (a starved
    // desktop) is not rested for this long; then it is tried again.
    static constexpr Clock::duration RestlessFor = std::chrono::seconds(10);
    // A rest must reach the producer this long before its wait ends.
    static constexpr Clock::duration HandOver = std::chrono::milliseconds(50);

    // What the stream is to do now: run or rest, and when Woken is due (none: as it was).
    struct Step {
        bool Running = true;
        std::optional<Clock::time_point> WakeAt;
    };

    // The producer's least time between pictures, as the stream's format was fixed (none: it
    // keeps no rate).
    void ProducerKeeps(std::optional<Clock::duration> leastBetweenPictures);
    // The stream began streaming: the producer begins its first copy.
    void Streaming(Clock::time_point now);
    // The stream delivered a picture.
    Step PictureCame(Clock::time_point now);
    // The time of the last Step's WakeAt came.
    Step Woken(Clock::time_point now);
    // A tick takes the newest picture now.
    Step Taken(Clock::time_point now);
    // How long before the next tick the stream is to start.
    Clock::duration Lead() const;

private:
    Step Start(Clock::time_point now);
    void Delivered(Clock::duration took);
    Step Rest(std::optional<Clock::time_point> wakeAt = std::nullopt);

    // Runs from the start, until the first picture.
    bool running_ = true;
    std::optional<Clock::time_point> startedAt_;  // when it was last started, while it runs
    std::optional<Clock::time_point> newest_;
    std::optional<Clock::duration> producerWait_;
    // When the producer's copy under way began at the earliest, where that is known.
    std::optional<Clock::time_point> copyBegan_;
    // A take came while the stream waited for the first picture since its start.
    bool tickBeforePicture_ = false;
    std::optional<Clock::time_point> restlessUntil_;
    std::optional<Clock::time_point> takenAt_;
    std::optional<Clock::time_point> expected_;   // the next take, once one has been
    Clock::duration interval_ = Tick;
    // The producer's last few times from a start to its picture (or to a tick that came first),
    // the newest at next_; seen_ of them so far. Eight: GNOME's varied from 140 to 280 ms, and
    // a lead that forgot the slow ones soon missed a tick.
    std::array<Clock::duration, 8> deliveries_{};
    std::size_t next_ = 0;
    std::size_t seen_ = 0;
};
