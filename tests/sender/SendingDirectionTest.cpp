// The sending direction driven directly, with recorded calls in place of the lookup and the
// socket: what each handler sends, where to, and when ticks run.

#include "Datagrams.h"
#include "HeldPauses.h"
#include "NoPause.h"
#include "SendingDirection.h"
#include "SendingProbe.h"
#include "StandInCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What the transmission's thread was asked to do, in order: lookups and datagrams.
class RecordedRoute : public ServerRoute {
public:
    std::map<std::string, std::uint32_t> hosts{{"one", 1}, {"two", 2}};
    // The send, counted from 1, that fails as an unreachable network would; 0: none.
    int failingSend = 0;

    std::uint32_t Resolve(const std::string& hostText) override
    {
        std::lock_guard lock(mutex_);
        log_.push_back("lookup " + hostText);
        const auto found = hosts.find(hostText);
        if (found == hosts.end())
            throw std::runtime_error("Socket Error # 11001\r\nHost not found.");
        return found->second;
    }

    void SendToServer(std::uint32_t address, const void* record, std::size_t length) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(record);
        const auto control = ReadControlPacket(std::span(bytes, length));
        std::lock_guard lock(mutex_);
        if (++sends_ == failingSend)
            throw std::runtime_error("Socket Error # 10051\r\nNetwork is unreachable.");
        log_.push_back(std::to_string(address) + " " + CommandOf(control->Command));
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // For the next case, with nothing on its way.
    void Forget()
    {
        std::lock_guard lock(mutex_);
        log_.clear();
        sends_ = 0;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> log_;
    int sends_ = 0;
};

// A frame of three chunks, as each datagram of it is logged when it goes to address.
std::vector<std::string> FrameTo(const std::string& address)
{
    std::vector<std::string> lines(2, address + " ClientToServer-Start");
    lines.insert(lines.end(), 3, address + " ClientToServer-Continue");
    lines.insert(lines.end(), 2, address + " ClientToServer-Stop");
    return lines;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class SendingDirectionTest : public testing::Test {
protected:
    RecordedRoute route;
    std::string hostText = "one";
    bool boxOpen = false;
    int captures = 0;
    int captureEnds = 0;
    std::vector<std::string> reported;
    int reportsThatThrow = 0; // the next reports' boxes fail to show, as one out of memory would
    std::vector<std::string> steps; // what the posted handlers' own steps did
    std::shared_ptr<HeldPauses> pauses = std::make_shared<HeldPauses>();
    std::unique_ptr<SendingDirection> sending;

    void SetUp() override { Make(pauses); }

    void Make(std::shared_ptr<Sleeper> sleeper, SendingDirection::PollFunction poll = ::poll)
    {
        sending = std::make_unique<SendingDirection>(SendingDirection::Parts{
            .route = route,
            .sleeper = std::move(sleeper),
            .capture = std::make_shared<StandInCapture>(
                [this](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
                    ++captures;
                    stream = PatternedFrame(5000);
                    return true;
                },
                [this] { ++captureEnds; }),
            .hostText = [this] { return hostText; },
            .boxOpen = [this] { return boxOpen; },
            .report =
                [this](std::exception_ptr failure) {
                    if (reportsThatThrow > 0) {
                        --reportsThatThrow;
                        throw std::bad_alloc();
                    }
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        reported.push_back(error.what());
                    }
                },
            .poll = std::move(poll)});
    }
    void TearDown() override
    {
        pauses->Release(); // whatever failed, the end must not wait on a held pause
        sending.reset();
    }

    // Runs the window's side of every transmission end until nothing is on its way: the event
    // loop's part, without one.
    void Settle()
    {
        while (SendingProbe::Handlers(*sending).Sending()) {
            pollfd wait{sending->TransmissionEndDescriptor(), POLLIN, 0};
            ASSERT_EQ(poll(&wait, 1, -1), 1);
            sending->TakeTransmissionEnd();
        }
    }
    void AwaitHeld() { ASSERT_TRUE(pauses->AwaitHeld(std::chrono::seconds(10))) << "no frame on its way"; }

    // A Stop as the window posts it in "Client To Server": its Clean pair, then its own last step.
    void PostStop(const std::string& name)
    {
        sending->Post({HandlerSequence::Send([] { return ControlRecordTwice(Command::ClientToServerClean); }),
                       HandlerSequence::Do([this, name] { steps.push_back(name + " done"); })});
    }
};

// What a person or the timer can do while a frame is on its way, as the sending direction is
// told it: each row starts with a tick whose frame is held at its first pause (its Start pair
// has left for host "one") and ends once nothing is on its way.
struct Meanwhile {
    enum Kind {
        Tick,         // the timer comes due
        Host,         // the host text becomes text, as typed
        HostAtTurn,   // a handler that sets the host text to text at its turn
        Stop,         // Stop in "Client To Server": at once, then its Clean pair, then step text
        StartViewing, // a Start in "Server To Client": its Start pair, then step text
        BoxOpens,
        BoxCloses,
        FailPause,    // the frame's send fails at the pause it is held at, and the window takes it
        LetGo,        // the pauses go, and the window takes every transmission end
        Close,        // the window has closed
        Finish,       // the pauses go, and the window's end waits for what is under way and queued
    };
    Kind kind;
    std::string text = {};
};

struct MeanwhileCase {
    const char* meanwhile;
    std::vector<Meanwhile> events;
    std::vector<std::string> log; // the route's: lookups and datagrams, in order
    int captures = 1;
    int screenLetGo = 0;              // by Stop, each time before the frame on its way has left
    std::vector<std::string> ended{}; // the posted handlers that ran to their last step
    std::vector<std::string> reported{};
};

const std::vector<std::string> CleanTo1{"lookup one", "1 ClientToServer-Clean", "1 ClientToServer-Clean"};

const MeanwhileCase MeanwhileCases[] = {
    {"nothing", {{Meanwhile::LetGo}}, Joined({{"lookup one"}, FrameTo("1")})},
    // Each handler looks its host up once, as its sends begin.
    {"a host typed: the next frame goes whole to it",
     {{Meanwhile::Host, "two"}, {Meanwhile::LetGo}, {Meanwhile::Tick}},
     Joined({{"lookup one"}, FrameTo("1"), {"lookup two"}, FrameTo("2")}),
     2},
    {"a host that cannot be resolved typed: the next frame fails before its first record",
     {{Meanwhile::Host, "nowhere"}, {Meanwhile::LetGo}, {Meanwhile::Tick}},
     Joined({{"lookup one"}, FrameTo("1"), {"lookup nowhere"}}),
     2,
     0,
     {},
     {"Socket Error # 11001\r\nHost not found."}},
    {"ticks: one waits and runs as the frame has left, the missed ones are not made up",
     {{Meanwhile::Tick}, {Meanwhile::Tick}, {Meanwhile::Tick}, {Meanwhile::Tick}, {Meanwhile::Tick}, {Meanwhile::LetGo}},
     Joined({{"lookup one"}, FrameTo("1"), {"lookup one"}, FrameTo("1")}),
     2},
    {"a tick, then a box opens: the tick that waited never runs",
     {{Meanwhile::Tick}, {Meanwhile::BoxOpens}, {Meanwhile::LetGo}},
     Joined({{"lookup one"}, FrameTo("1")})},
    {"a box opens: no tick runs until it has closed",
     {{Meanwhile::BoxOpens}, {Meanwhile::Tick}, {Meanwhile::LetGo}, {Meanwhile::Tick}, {Meanwhile::BoxCloses},
      {Meanwhile::Tick}},
     Joined({{"lookup one"}, FrameTo("1"), {"lookup one"}, FrameTo("1")}),
     2},
    {"a tick, then Stop: the screen goes at once, the tick never runs, the Cleans follow the frame",
     {{Meanwhile::Tick}, {Meanwhile::Stop, "stop"}, {Meanwhile::LetGo}},
     Joined({{"lookup one"}, FrameTo("1"), CleanTo1}),
     1,
     1,
     {"stop"}},
    {"Stop, then Start in the other mode: each after the one before it",
     {{Meanwhile::Stop, "stop"}, {Meanwhile::StartViewing, "start"}, {Meanwhile::LetGo}},
     Joined({{"lookup one"}, FrameTo("1"), CleanTo1,
             {"lookup one", "1 ServerToClient-Start", "1 ServerToClient-Start"}}),
     1,
     1,
     {"stop", "start"}},
    // The host is read as a handler's sends begin, not as it is posted.
    {"Stop, then a host typed, then Start: both go to the host typed",
     {{Meanwhile::Stop, "stop"}, {Meanwhile::Host, "two"}, {Meanwhile::StartViewing, "start"}, {Meanwhile::LetGo}},
     Joined({{"lookup one"}, FrameTo("1"), {"lookup two", "2 ClientToServer-Clean", "2 ClientToServer-Clean"},
             {"lookup two", "2 ServerToClient-Start", "2 ServerToClient-Start"}}),
     1,
     1,
     {"stop", "start"}},
    // A send that fails cuts its frame there; the next tick sends a whole one.
    {"the frame's send fails",
     {{Meanwhile::FailPause}, {Meanwhile::Tick}, {Meanwhile::LetGo}},
     Joined({{"lookup one", "1 ClientToServer-Start", "1 ClientToServer-Start", "lookup one"}, FrameTo("1")}),
     2,
     0,
     {},
     {"Socket Error # 10051\r\nNetwork is unreachable."}},
    {"the window closes: the frame finishes, nothing after it",
     {{Meanwhile::Close}, {Meanwhile::Tick}, {Meanwhile::Finish}},
     Joined({{"lookup one"}, FrameTo("1")})},
    {"a tick, then the window closes: the tick that waited never runs",
     {{Meanwhile::Tick}, {Meanwhile::Close}, {Meanwhile::Finish}},
     Joined({{"lookup one"}, FrameTo("1")})},
    {"the frame leaves, the window closes, then a tick comes: it never runs",
     {{Meanwhile::LetGo}, {Meanwhile::Close}, {Meanwhile::Tick}, {Meanwhile::Finish}},
     Joined({{"lookup one"}, FrameTo("1")})},
    {"Stop, then the window closes: the frame, then the Cleans",
     {{Meanwhile::Stop, "stop"}, {Meanwhile::Close}, {Meanwhile::Tick}, {Meanwhile::Finish}},
     Joined({{"lookup one"}, FrameTo("1"), CleanTo1}),
     1,
     1,
     {"stop"}},
    // Every handler posted before the close runs with its records; what fails after the close is
    // reported to nobody, and the handlers after it still run.
    {"clicks, one failing its lookup, then the window closes",
     {{Meanwhile::Stop, "first"},
      {Meanwhile::HostAtTurn, "nowhere"},
      {Meanwhile::Stop, "failing"},
      {Meanwhile::HostAtTurn, "two"},
      {Meanwhile::Stop, "last"},
      {Meanwhile::Close},
      {Meanwhile::Tick},
      {Meanwhile::Finish}},
     Joined({{"lookup one"}, FrameTo("1"), CleanTo1,
             {"lookup nowhere", "lookup two", "2 ClientToServer-Clean", "2 ClientToServer-Clean"}}),
     1,
     3,
     {"first", "last"}},
};

TEST_F(SendingDirectionTest, WhatLeavesWhenEventsComeWhileAFrameIsOnItsWay)
{
    for (const MeanwhileCase& c : MeanwhileCases) {
        SCOPED_TRACE(c.meanwhile);
        pauses->Release(); // the previous case's
        pauses = std::make_shared<HeldPauses>();
        Make(pauses);
        route.Forget();
        hostText = "one";
        boxOpen = false;
        captures = captureEnds = 0;
        reported.clear();
        steps.clear();
        sending->TickDue();
        AwaitHeld();
        bool onItsWay = true;
        // Whatever is let go, it is let go at once: no capture, and the screen let go by now.
        const auto frameLeaves = [&] {
            if (std::exchange(onItsWay, false)) {
                EXPECT_EQ(captures, 1) << "a capture while the frame was on its way";
                EXPECT_EQ(captureEnds, c.screenLetGo) << "the screen was not let go at once";
            }
        };
        for (const Meanwhile& event : c.events) {
            switch (event.kind) {
            case Meanwhile::Tick:
                sending->TickDue();
                break;
            case Meanwhile::Host:
                hostText = event.text;
                break;
            case Meanwhile::HostAtTurn:
                sending->Post({HandlerSequence::Do([this, host = event.text] { hostText = host; })});
                break;
            case Meanwhile::Stop:
                sending->Stop();
                PostStop(event.text);
                break;
            case Meanwhile::StartViewing:
                sending->Post(
                    {HandlerSequence::Send([] { return ControlRecordTwice(Command::ServerToClientStart); }),
                     HandlerSequence::Do([this, name = event.text] { steps.push_back(name + " done"); })});
                break;
            case Meanwhile::BoxOpens:
                boxOpen = true;
                break;
            case Meanwhile::BoxCloses:
                boxOpen = false;
                break;
            case Meanwhile::FailPause:
                frameLeaves();
                pauses->Fail();
                Settle();
                break;
            case Meanwhile::LetGo:
                frameLeaves();
                pauses->Release();
                Settle();
                break;
            case Meanwhile::Close:
                sending->Close();
                break;
            case Meanwhile::Finish:
                frameLeaves();
                pauses->Release();
                sending->Finish();
                break;
            }
        }
        pauses->Release();
        Settle();
        EXPECT_EQ(route.Log(), c.log);
        EXPECT_EQ(captures, c.captures);
        EXPECT_EQ(captureEnds, c.screenLetGo);
        std::vector<std::string> ended;
        for (const std::string& name : c.ended)
            ended.push_back(name + " done");
        EXPECT_EQ(steps, ended);
        EXPECT_EQ(reported, c.reported);
        EXPECT_FALSE(SendingProbe::Handlers(*sending).Busy());
    }
}

// A wait that fails (poll with anything but EINTR) still lets Finish return only once the frame
// and the handlers after it have left: the window deactivates the endpoint they send through.
TEST_F(SendingDirectionTest, FinishWaitsForTheRecordsAlsoWhereItsWaitFails)
{
    int waits = 0;
    Make(pauses, [&](pollfd*, nfds_t, int) {
        ++waits;
        pauses->Release(); // the frame goes on while the wait has failed
        errno = ENOMEM;
        return -1;
    });
    sending->TickDue();
    AwaitHeld();
    PostStop("stop");
    sending->Finish();
    EXPECT_GT(waits, 0);
    EXPECT_FALSE(SendingProbe::Handlers(*sending).Sending());
    EXPECT_EQ(route.Log(), Joined({{"lookup one"}, FrameTo("1"), {"lookup one", "1 ClientToServer-Clean", "1 ClientToServer-Clean"}}));
    EXPECT_EQ(steps, std::vector<std::string>{"stop done"});
}

// A report that throws (its box could not be shown) goes on to where exceptions go, out of the
// call that ran the failing handler; the handlers and ticks after it still run.
TEST_F(SendingDirectionTest, AReportThatThrowsLeavesTheNextHandlersAndTicksToRun)
{
    const struct {
        const char* failing;
        std::function<void()> run; // posts a failing handler and lets it fail
    } cases[] = {
        {"a step on the window's thread",
         [this] { sending->Post({HandlerSequence::Do([] { throw std::runtime_error("step failed"); })}); }},
        {"a lookup on the transmission's thread",
         [this] {
             hostText = "nowhere";
             PostStop("failing");
             Settle();
         }},
    };
    pauses->Release();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        Make(pauses);
        steps.clear();
        captures = 0;
        reportsThatThrow = 1;
        EXPECT_THROW(c.run(), std::bad_alloc);
        hostText = "one";
        PostStop("next");
        Settle();
        EXPECT_EQ(steps, std::vector<std::string>{"next done"});
        sending->TickDue();
        Settle();
        EXPECT_EQ(captures, 1);
        EXPECT_FALSE(SendingProbe::Handlers(*sending).Busy());
    }
}

TEST_F(SendingDirectionTest, AFailedLookupEndsItsHandlerBeforeItsFirstRecordAndTheNextOneRuns)
{
    hostText = "nowhere";
    PostStop("failing");
    Settle();
    hostText = "one";
    PostStop("next");
    Settle();
    EXPECT_EQ(route.Log(), (std::vector<std::string>{"lookup nowhere", "lookup one", "1 ClientToServer-Clean",
                                                     "1 ClientToServer-Clean"}));
    EXPECT_EQ(reported, std::vector<std::string>{"Socket Error # 11001\r\nHost not found."});
    EXPECT_EQ(steps, std::vector<std::string>{"next done"});
}

// A send that fails mid-frame ends that frame there; the next tick sends a whole new one.
TEST_F(SendingDirectionTest, ASendThatFailsMidFrameEndsItThereAndTheNextTickSendsAWholeFrame)
{
    route.failingSend = 4;
    sending.reset();
    sending = std::make_unique<SendingDirection>(SendingDirection::Parts{
        .route = route,
        .sleeper = std::make_shared<NoPause>(),
        .capture = std::make_shared<StandInCapture>([](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
            stream = PatternedFrame(5000);
            return true;
        }),
        .hostText = [] { return std::string("one"); },
        .boxOpen = [] { return false; },
        .report = [this](std::exception_ptr) { reported.push_back("failed"); }});
    sending->TickDue();
    Settle();
    sending->TickDue();
    Settle();
    const std::vector<std::string> cut{"lookup one", "1 ClientToServer-Start", "1 ClientToServer-Start",
                                       "1 ClientToServer-Continue"};
    EXPECT_EQ(route.Log(), Joined({cut, {"lookup one"}, FrameTo("1")}));
    EXPECT_EQ(reported, std::vector<std::string>{"failed"});
}

TEST_F(SendingDirectionTest, AHandlerWhoseOnlyIfDoesNotHoldEndsThereWithoutAReport)
{
    bool wanted = false;
    sending->Post({HandlerSequence::OnlyIf([&] { return wanted; }),
                   HandlerSequence::Send([] { return ControlRecordTwice(Command::ClientToServerClean); })});
    Settle();
    EXPECT_TRUE(route.Log().empty());
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(SendingProbe::Handlers(*sending).Busy());
}

} // namespace
