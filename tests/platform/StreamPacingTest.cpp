// When the screen-cast stream runs between ticks: one picture a tick, fresh when the tick takes
// it, whether the tick comes on time or late, the producer is quick or slow, or the screen is still
// and its producer sends nothing.
#include "wayland/StreamPacing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum class Event { Streaming, Picture, Woken, Taken };

struct Expected {
    Event event;
    int atMs;
    bool running;
    std::optional<int> wakeAtMs;  // the timer set anew
};

struct Case {
    std::string name;
    std::vector<Expected> steps;
};

StreamPacing::Clock::time_point At(int ms)
{
    return StreamPacing::Clock::time_point{} + std::chrono::milliseconds(ms);
}

std::optional<int> Ms(const std::optional<StreamPacing::Clock::time_point>& at)
{
    if (!at)
        return std::nullopt;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count());
}

// Every case's producer keeps to five pictures a second, as the offer asks, unless it says otherwise.
constexpr int FivePerSecond = 200;

void Play(const Case& c, std::optional<int> producerWaitMs = FivePerSecond)
{
    SCOPED_TRACE(c.name);
    StreamPacing pacing;
    if (producerWaitMs)
        pacing.ProducerKeeps(std::chrono::milliseconds(*producerWaitMs));
    for (const Expected& step : c.steps) {
        SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms");
        StreamPacing::Step got;
        switch (step.event) {
        case Event::Streaming:
            pacing.Streaming(At(step.atMs));
            continue;
        case Event::Picture: got = pacing.PictureCame(At(step.atMs)); break;
        case Event::Woken: got = pacing.Woken(At(step.atMs)); break;
        case Event::Taken: got = pacing.Taken(At(step.atMs)); break;
        }
        EXPECT_EQ(got.Running, step.running);
        EXPECT_EQ(Ms(got.WakeAt), step.wakeAtMs);
    }
}

using E = Event;

// A quick producer's delivery time learnt (20 ms): ticks at 100 and 1100 ms, the next due at 2100.
const std::vector<Expected> Learnt = {
    {E::Picture, 0, true, {}},       {E::Picture, 20, false, 220},  {E::Taken, 100, false, 790},
    {E::Woken, 790, true, {}},       {E::Picture, 810, false, 1020}, {E::Woken, 1020, true, {}},
    {E::Picture, 1040, false, 1240}, {E::Taken, 1100, false, 2020}};

std::vector<Expected> AfterLearnt(std::vector<Expected> steps)
{
    steps.insert(steps.begin(), Learnt.begin(), Learnt.end());
    return steps;
}

TEST(StreamPacing, RunsForOnePictureATickFreshWhenTaken)
{
    const std::vector<Case> cases = {
        {"before the first picture it runs, and a take leaves it so",
         {{E::Taken, 100, true, {}}, {E::Taken, 1100, true, {}}}},
        {"before the first take, a picture soon after the one before rests it for 200 ms",
         {{E::Picture, 100, true, {}}, {E::Picture, 120, false, 320}, {E::Woken, 320, true, {}},
          {E::Picture, 330, false, 530}}},
        {"the first wake comes 310 ms before the tick, as the producer's delivery time is not known; "
         "once it is, the stream wakes again 60 ms more before the tick, and that picture does for it",
         Learnt},
        {"a tick later than expected finds a picture kept fresh, and the next is expected as late",
         AfterLearnt({{E::Woken, 2020, true, {}},
                      {E::Picture, 2030, false, 2230},
                      {E::Woken, 2230, true, {}},
                      {E::Picture, 2240, false, 2440},
                      {E::Taken, 2400, false, 3620}})},
        {"ticks that stop (an error box) keep it fresh for 2 s past the expected one, no longer; "
         "the take when they come again starts it at once, and the next tick is expected a tick later",
         AfterLearnt({{E::Woken, 2020, true, {}},
                      {E::Picture, 2030, false, 2230},
                      {E::Woken, 4020, true, {}},
                      {E::Picture, 4030, false, 4230},
                      {E::Woken, 4230, true, {}},
                      {E::Picture, 4240, false, {}},
                      {E::Taken, 9000, true, {}},
                      {E::Picture, 9020, false, 9920},
                      {E::Woken, 9920, true, {}},
                      {E::Picture, 9940, false, 10140},
                      {E::Taken, 10000, false, 10920}})},
        {"a picture that comes while resting after a take keeps the wake for the next tick",
         AfterLearnt({{E::Picture, 1120, false, 2020}, {E::Woken, 2020, true, {}}})},
        {"a producer slower than its rate after a start is not rested; once its pictures come quicker "
         "it is, woken as long before the tick as its slowest recent delivery took, plus 60 ms",
         {{E::Picture, 0, true, {}},
          {E::Picture, 20, false, 220},
          {E::Woken, 220, true, {}},
          {E::Picture, 470, true, {}},
          {E::Picture, 670, true, {}},
          {E::Taken, 1000, true, {}},
          {E::Picture, 1020, true, {}},
          {E::Picture, 1040, false, 1690},
          {E::Woken, 1690, true, {}}}},
    };
    for (const Case& c : cases)
        Play(c);
}

// A producer that delivers on damage keeps a copy under way while it runs, and a rest that meets
// one loses the next change. Only just after a picture that came within the producer's wait of
// the one before (or of the start) is none under way.
TEST(StreamPacing, RestsOnlyWhileTheProducerWaitsOutItsRate)
{
    const std::vector<Case> cases = {
        {"a still screen: the stream runs through the takes, and each change comes as it is made",
         AfterLearnt({{E::Woken, 2020, true, {}},
                      {E::Taken, 2100, true, {}},
                      {E::Taken, 3100, true, {}},
                      {E::Picture, 3400, true, {}},
                      {E::Taken, 4100, true, {}},
                      {E::Picture, 5900, true, {}},
                      {E::Taken, 6100, true, {}}})},
        {"a picture 150 ms after the one before rests it: the producer waits 50 ms more",
         {{E::Picture, 0, true, {}}, {E::Picture, 150, false, 350}}},
        {"a picture 151 ms after the one before does not", {{E::Picture, 0, true, {}}, {E::Picture, 151, true, {}}}},
        {"a picture 150 ms after the start rests it", AfterLearnt({{E::Woken, 2020, true, {}}, {E::Picture, 2170, false, 2370}})},
        {"a picture 151 ms after the start does not", AfterLearnt({{E::Woken, 2020, true, {}}, {E::Picture, 2171, true, {}}})},
        // The producer's copy under way began at its start, at a wake, or once its wait after the
        // picture before was over.
        {"a stream just begun rests after its first picture, which came quickly: the producer waits",
         {{E::Streaming, 0, true, {}}, {E::Picture, 20, false, 220}}},
        {"pictures 200 ms apart after a slow first one: the producer began each at once; a quick one "
         "after them rests it",
         {{E::Streaming, 0, true, {}}, {E::Picture, 250, true, {}}, {E::Picture, 450, true, {}},
          {E::Picture, 470, false, 670}}},
        {"a picture before the producer's wait was to end is no producer this knows: the next copy is "
         "taken to begin at once",
         {{E::Streaming, 0, true, {}}, {E::Picture, 160, true, {}}, {E::Picture, 190, true, {}},
          {E::Picture, 230, false, 430}}},
        // A starved desktop: the picture comes after the tick the stream was started for.
        {"a picture after the tick its start was for keeps the stream from resting for 10 s; then "
         "it rests again",
         AfterLearnt({{E::Woken, 2020, true, {}},
                      {E::Taken, 2100, true, {}},
                      {E::Picture, 2700, true, {}},
                      {E::Picture, 2720, true, {}},
                      {E::Taken, 3100, true, {}},
                      {E::Taken, 12600, true, {}},
                      {E::Picture, 12690, true, {}},
                      {E::Picture, 12710, false, 13460}})},
        {"one a tick or more after its start is a change of a still screen: resting goes on",
         AfterLearnt({{E::Woken, 2020, true, {}},
                      {E::Taken, 2100, true, {}},
                      {E::Picture, 3030, true, {}},
                      {E::Picture, 3050, false, 3250}})},
        {"one soon after its tick, within the longest lead of its start, the same",
         AfterLearnt({{E::Woken, 2020, true, {}},
                      {E::Taken, 2100, true, {}},
                      {E::Picture, 2300, true, {}},
                      {E::Picture, 2320, true, {}}})},
        {"one later than the lead but before any tick is the producer's delivery: resting goes on",
         AfterLearnt({{E::Woken, 2020, true, {}}, {E::Picture, 2600, true, {}}, {E::Picture, 2620, false, 2820}})},
    };
    for (const Case& c : cases)
        Play(c);
    Play({"woken while a producer keeping one picture a second still waits, its copy begins once the "
          "wait is over",
          {{E::Streaming, 0, true, {}}, {E::Picture, 20, false, 220}, {E::Woken, 220, true, {}},
           {E::Picture, 1200, false, 1400}}},
         1000);

    Play({"a producer that keeps no rate copies again at once after each picture: it is never rested",
          {{E::Picture, 0, true, {}}, {E::Picture, 17, true, {}}, {E::Taken, 100, true, {}},
           {E::Picture, 117, true, {}}, {E::Taken, 1100, true, {}}}},
         std::nullopt);
}

} // namespace
