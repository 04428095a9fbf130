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

TEST_F(SendingDirectionTest, AHostTypedWhileAFrameIsOnItsWayGetsTheNextFrameWholeAndEachHandlerLooksUpOnce)
{
    sending->TickDue();
    AwaitHeld();
    hostText = "two";
    pauses->Release();
    Settle();
    sending->TickDue();
    Settle();
    EXPECT_EQ(route.Log(), Joined({{"lookup one"}, FrameTo("1"), {"lookup two"}, FrameTo("2")}));
    EXPECT_TRUE(reported.empty());
}

TEST_F(SendingDirectionTest, AtMostOneTickWaitsBehindAFrameAndNoneRunsWhileABoxIsOpen)
{
    sending->TickDue();
    AwaitHeld();
    for (int i = 0; i < 5; ++i)
        sending->TickDue();
    EXPECT_EQ(captures, 1);
    pauses->Release();
    Settle(); // the first frame, then the one tick that waited
    EXPECT_EQ(captures, 2);
    EXPECT_FALSE(SendingProbe::Handlers(*sending).Busy());

    boxOpen = true;
    sending->TickDue();
    EXPECT_EQ(captures, 2);
    boxOpen = false;
    sending->TickDue();
    Settle();
    EXPECT_EQ(captures, 3);
}

TEST_F(SendingDirectionTest, AtStopAWaitingTickNeverRunsAndTheScreenIsLetGoAtOnce)
{
    sending->TickDue();
    AwaitHeld();
    sending->TickDue();
    sending->Stop();
    EXPECT_EQ(captureEnds, 1) << "while the frame is still on its way";
    PostStop("stop");
    pauses->Release();
    Settle();
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(captureEnds, 1);
    EXPECT_EQ(route.Log(), Joined({{"lookup one"}, FrameTo("1"), {"lookup one", "1 ClientToServer-Clean", "1 ClientToServer-Clean"}}));
    EXPECT_EQ(steps, std::vector<std::string>{"stop done"});
}

// Closing: the frame on its way finishes, then every handler posted before the close runs with
// its records; no tick runs after it, and no failure is reported.
TEST_F(SendingDirectionTest, FinishRunsTheFrameThenTheHandlersPostedBeforeTheCloseAndNoTick)
{
    sending->TickDue();
    AwaitHeld();
    PostStop("first");
    sending->Post({HandlerSequence::Do([this] { hostText = "nowhere"; })});
    PostStop("failing");
    sending->Post({HandlerSequence::Do([this] { hostText = "two"; })});
    PostStop("last");
    sending->Close();
    sending->TickDue();
    pauses->Release();
    sending->Finish();
    EXPECT_EQ(route.Log(), Joined({{"lookup one"}, FrameTo("1"),
                                   {"lookup one", "1 ClientToServer-Clean", "1 ClientToServer-Clean", "lookup nowhere",
                                    "lookup two", "2 ClientToServer-Clean", "2 ClientToServer-Clean"}}));
    EXPECT_EQ(steps, (std::vector<std::string>{"first done", "last done"}));
    EXPECT_EQ(captures, 1);
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(SendingProbe::Handlers(*sending).Busy());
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
