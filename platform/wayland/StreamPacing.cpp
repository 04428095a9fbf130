#include "wayland/StreamPacing.h"

#include <algorithm>

StreamPacing::Step StreamPacing::Start(Clock::time_point now)
{
    if (!running_) {
        startedAt_ = now;
        tickBeforePicture_ = false;
        // A producer still waiting out its rate begins once the wait is over.
        copyBegan_ = copyBegan_ ? std::max(now, *copyBegan_) : now;
    }
    running_ = true;
    return {true, std::nullopt};
}

StreamPacing::Step StreamPacing::Rest(std::optional<Clock::time_point> wakeAt)
{
    running_ = false;
    startedAt_.reset();
    return {false, wakeAt};
}

StreamPacing::Clock::duration StreamPacing::Lead() const
{
    const Clock::duration slowest =
        seen_ == 0 ? FirstDelivery : *std::max_element(deliveries_.begin(), deliveries_.begin() + static_cast<std::ptrdiff_t>(seen_));
    return std::min(LongestLead, slowest + Margin);
}

void StreamPacing::Delivered(Clock::duration took)
{
    deliveries_[next_] = took;
    next_ = (next_ + 1) % deliveries_.size();
    seen_ = std::min(seen_ + 1, deliveries_.size());
}

void StreamPacing::Streaming(Clock::time_point now)
{
    if (running_)
        copyBegan_ = copyBegan_ ? std::max(now, *copyBegan_) : now;
}

void StreamPacing::ProducerKeeps(std::optional<Clock::duration> leastBetweenPictures)
{
    producerWait_ = leastBetweenPictures;
}

StreamPacing::Step StreamPacing::PictureCame(Clock::time_point now)
{
    newest_ = now;
    // The delivery time is the first picture's after a start.
    const std::optional<Clock::time_point> started = startedAt_;
    startedAt_.reset();
    std::optional<Clock::duration> took;
    if (started && now - *started <= LongestLead) {
        took = now - *started;
        Delivered(*took);
    }
    // After the tick it was started for (and not so long after its start that it is a still
    // screen's change): resting such a producer leaves ticks without a fresh picture.
    if (started && tickBeforePicture_ && now - *started <= Tick)
        restlessUntil_ = now + RestlessFor;
    tickBeforePicture_ = false;
    if (running_) {
        // Where it is not known when this copy began (or the picture came before that), the
        // next is taken to begin at once.
        Clock::duration waitLeft = Clock::duration::zero();
        if (producerWait_ && copyBegan_ && now >= *copyBegan_)
            waitLeft = std::max(Clock::duration::zero(), *producerWait_ - (now - *copyBegan_));
        copyBegan_ = now + waitLeft;
        if (waitLeft < HandOver || (restlessUntil_ && now < *restlessUntil_))
            return {true, std::nullopt};
    }
    // Before the first take, and while a late tick is awaited, it runs again after a while.
    if (!expected_ || (now + Refresh > *expected_ && now < *expected_ + RefreshFor))
        return Rest(now + Refresh);
    // Far earlier than the tick (a quick delivery among slower ones): it wakes again as near
    // the tick as this one took, though not sooner than a producer keeping to five pictures a
    // second would deliver again.
    const Clock::time_point again = *expected_ - (took ? *took + Margin : Lead());
    if (again >= now + Refresh)
        return Rest(again);
    return Rest();
}

StreamPacing::Step StreamPacing::Woken(Clock::time_point now)
{
    return Start(now);
}

StreamPacing::Step StreamPacing::Taken(Clock::time_point now)
{
    // Later than the stream was kept fresh for: the ticks had stopped (an error box), and come
    // again a tick apart.
    const bool ticksStopped = expected_ && now > *expected_ + RefreshFor;
    interval_ = takenAt_ && !ticksStopped ? std::max(Tick, now - *takenAt_) : Tick;
    takenAt_ = now;
    expected_ = now + interval_;
    // Before the first picture the stream runs anyway.
    if (!newest_)
        return {running_, std::nullopt};
    if (running_) {
        // Nothing came since it woke: the producer takes at least that long (or the screen is
        // still). It runs on, as its copy may be under way.
        if (startedAt_) {
            Delivered(now - *startedAt_);
            tickBeforePicture_ = true;
        }
        return {true, std::nullopt};
    }
    // This take's picture was old: the stream runs at once, so the next one's is not.
    if (ticksStopped)
        return Start(now);
    return Rest(std::max(now, *expected_ - Lead()));
}
