// One property over the main window: random sequences of what a person and the network can do
// (clicks on Start and Stop, a mode chosen, a host typed, ticks, pauses let go or failing, frames
// received, error boxes closed, the window closed) keep the wire whole and the window in one of
// its states. The clock is the test's: ticks come when the sequence says, and every pause of the
// sending thread is held until the sequence lets it go, so one sequence always runs the same way.
// rapidcheck shrinks a failing sequence and prints it (RC_PARAMS="seed=..." replays it).

#include "FormFixture.h"
#include "SendingProbe.h"
#include "StandInCapture.h"
#include "net/SocketError.h"

#include <rapidcheck/gtest.h>

#include <QCloseEvent>

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Pauses of the sending thread held one by one until the sequence lets each go, or fails it: a
// send that fails there (a loopback send cannot be made to fail mid-frame; the transmission ends
// the same way whichever of its calls raises).
class SteppedPauses final : public Sleeper {
public:
    void Sleep(std::chrono::microseconds) override
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [this] { return granted_ > 0 || failing_ || free_; });
        --waiting_;
        if (free_)
            return;
        if (std::exchange(failing_, false))
            throw ESocketError(10051, "Network is unreachable.");
        --granted_;
    }
    bool Held()
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0 && granted_ == 0 && !failing_;
    }
    void Grant() { Change([this] { ++granted_; }); }
    void Fail() { Change([this] { failing_ = true; }); }
    void Free() { Change([this] { free_ = true; }); }

private:
    template <typename F> void Change(F change)
    {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0, granted_ = 0;
    bool failing_ = false, free_ = false;
};

// Both servers' port on 127.0.0.1 and 127.0.0.2 in one socket, so the records of both arrive in
// the order they were sent; each with the address it was sent to.
class TwoServerSink {
public:
    struct Arrived {
        std::uint32_t to;
        std::vector<std::uint8_t> bytes;
    };
    TwoServerSink() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        const int on = 1;
        setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        const int buffer = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            throw std::runtime_error("sink cannot bind");
        socklen_t length = sizeof any;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length);
        port_ = ntohs(any.sin_port);
    }
    ~TwoServerSink() { close(fd_); }
    std::uint16_t Port() const { return port_; }

    // Everything that has arrived since the last call.
    std::vector<Arrived> Take()
    {
        std::vector<Arrived> all;
        for (;;) {
            std::vector<std::uint8_t> buffer(65536);
            iovec data{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t length = recvmsg(fd_, &message, 0);
            if (length < 0)
                return all;
            std::uint32_t to = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    to = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr;
            buffer.resize(static_cast<std::size_t>(length));
            all.push_back({to, std::move(buffer)});
        }
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

enum class Act { Start, Stop, Mode, Host, Tick, LetPauseGo, FailPause, ReceiveFrame, CloseBox, CloseWindow };
const char* const HostTexts[] = {"one.test", "two.test", "nowhere", "one.test"};

struct Event {
    Act act;
    int argument; // 0 to 3: the mode, the host text, the pauses let go, the server that sends
};

std::ostream& operator<<(std::ostream& out, const Event& event)
{
    static const char* const names[] = {"Start",      "Stop",      "Mode",         "Host",     "Tick",
                                        "LetPauseGo", "FailPause", "ReceiveFrame", "CloseBox", "CloseWindow"};
    out << names[static_cast<int>(event.act)];
    switch (event.act) {
    case Act::Mode:
        return out << "(" << event.argument % 2 << ")";
    case Act::Host:
        return out << "(" << HostTexts[event.argument] << ")";
    case Act::LetPauseGo:
        return out << "(" << event.argument + 1 << ")";
    case Act::ReceiveFrame:
        return out << "(from 127.0.0." << event.argument % 2 + 1 << ")";
    default:
        return out;
    }
}

// An error display whose box stays open while the sequence goes on: the events that a modal box
// lets through (ticks, pauses, datagrams) run inside it until the sequence closes it.
class SequenceBoxes final : public ErrorDisplay {
public:
    std::function<void()> whileOpen;
    std::vector<std::string> shown;

protected:
    void ShowModal(const std::string& text) override
    {
        shown.push_back(text);
        whileOpen();
    }
};

// One run of a sequence over a fresh window, and what it found wrong.
class SequenceRun {
public:
    SequenceRun(TwoServerSink& sink, std::uint16_t localPort, std::vector<Event> events)
        : sink_(sink), localPort_(localPort), events_(events.begin(), events.end())
    {
        boxes_->whileOpen = [this] { RunEvents(true); };
        TForm1Environment environment = LoopbackEnvironment(localPort, sink.Port(), boxes_, pauses_);
        environment.tickInterval = std::chrono::hours(24);
        environment.lookup = [this](const std::string& name) -> std::uint32_t {
            std::lock_guard lock(lookupsMutex_);
            const std::uint32_t address = name == "one.test" ? Ipv4("127.0.0.1") : name == "two.test" ? Ipv4("127.0.0.2") : 0;
            lookups_.push_back(address);
            if (address == 0)
                throw ESocketError(HostNotFoundCode, "Host not found.");
            return address;
        };
        environment.capture = std::make_shared<StandInCapture>([this](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
            if (boxes_->Showing())
                Wrong("a tick ran while a box was open");
            if (closed_)
                Wrong("a tick ran after the close");
            if (clicks_.empty() || clicks_.back().stop || clicks_.back().mode != tmClientToServer)
                Wrong("a tick ran while no Start in \"Client To Server\" was the latest click");
            if (std::exchange(ticksSinceCapture_, 0) == 0)
                Wrong("a frame was captured for a tick that was missed while another waited");
            stream = PatternedFrame(5000);
            return true;
        });
        form_ = std::make_unique<TForm1>(nullptr, std::move(environment));
    }

    std::vector<std::string> Check()
    {
        try {
            RunEvents(false);
            if (form_) {
                pauses_->Free();
                Settle();
                if (!WaitFor([&] { return !SendingProbe::HandlersUnderWay(*form_); }))
                    Wrong("the handlers never ended");
                TakeWire();
                CheckControls();
                CheckSettledState();
                Close();
            }
            CheckWire();
        } catch (const std::exception& error) {
            Wrong(std::string("an exception escaped: ") + error.what());
        }
        if (!wrong_.empty())
            for (const std::string& box : boxes_->shown)
                wrong_.push_back("(a box said: " + box + ")");
        return wrong_;
    }

    // Another program took the test's port between two runs: Start could not bind, which the
    // window's own tests show; the sequence says nothing then.
    bool PortTaken() const
    {
        return std::find(boxes_->shown.begin(), boxes_->shown.end(),
                         "Could not bind socket. Address and port are already in use.") != boxes_->shown.end();
    }

private:
    struct Click {
        bool stop;
        int mode;
    };

    void Wrong(const std::string& what)
    {
        if (std::find(wrong_.begin(), wrong_.end(), what) == wrong_.end())
            wrong_.push_back(what);
    }

    // Takes the sequence's events in turn; inside a box only those a modal box lets through
    // happen, and CloseBox returns to close it.
    void RunEvents(bool insideBox)
    {
        while (!events_.empty() && form_) {
            const Event event = events_.front();
            events_.pop_front();
            if (insideBox && event.act == Act::CloseBox)
                return;
            const bool modal = event.act == Act::Start || event.act == Act::Stop || event.act == Act::Mode ||
                               event.act == Act::Host || event.act == Act::CloseWindow;
            if (insideBox && modal)
                continue; // the box is modal: the window takes no input
            Do(event);
            if (!form_)
                break; // closed
            Settle();
            TakeWire();
            CheckControls();
        }
    }

    void Do(const Event& event)
    {
        switch (event.act) {
        case Act::Start:
        case Act::Stop: {
            QPushButton* button = event.act == Act::Start ? form_->btnStart : form_->btnStop;
            if (button->isEnabled())
                clicks_.push_back({event.act == Act::Stop, form_->ComboBox1->currentIndex()});
            button->click(); // does nothing while the button is disabled, as a person's click
            break;
        }
        case Act::Mode:
            if (form_->ComboBox1->isEnabled())
                form_->ComboBox1->setCurrentIndex(event.argument % 2);
            break;
        case Act::Host:
            form_->Edit1->setText(QLatin1String(HostTexts[event.argument]));
            break;
        case Act::Tick:
            if (form_->Timer1->isActive()) {
                ++ticksSinceCapture_;
                QMetaObject::invokeMethod(form_->Timer1, "timeout");
            }
            break;
        case Act::LetPauseGo:
            for (int i = 0; i <= event.argument && pauses_->Held(); ++i) {
                pauses_->Grant();
                Settle();
            }
            break;
        case Act::FailPause:
            if (pauses_->Held()) {
                ++failedPauses_;
                pauses_->Fail();
            }
            break;
        case Act::ReceiveFrame:
            for (const auto& record : GreyFrameRecords())
                (event.argument % 2 == 0 ? serverOne_ : serverTwo_).SendTo(localPort_, record.data(), record.size());
            if (form_->IdUDPServer1.Active())
                AwaitSocketDrained(localPort_, std::chrono::milliseconds(200));
            break;
        case Act::CloseBox:
            break; // no box is open
        case Act::CloseWindow:
            Close();
            break;
        }
    }

    void Close()
    {
        QCloseEvent close;
        QCoreApplication::sendEvent(form_.get(), &close);
        closed_ = true;
        pauses_->Free();
        form_.reset(); // returns once what was clicked before has run
        QTest::qWait(20);
        TakeWire();
    }

    // Until the sending thread waits at a pause or nothing is on its way, and the window has
    // taken what it was told meanwhile.
    void Settle()
    {
        if (!WaitFor([&] { return pauses_->Held() || !SendingProbe::RecordsOnTheirWay(*form_); }))
            Wrong("the sending thread never settled");
        QCoreApplication::processEvents();
    }

    // Runs the window's events until done holds; QTest::qWaitFor sleeps 10 ms a turn, too long
    // for a hundred sequences of dozens of events.
    template <typename Done> static bool WaitFor(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (!done())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    void TakeWire()
    {
        for (auto& arrived : sink_.Take())
            wire_.push_back(std::move(arrived));
    }

    void CheckControls()
    {
        if (!form_ || boxes_->Showing())
            return;
        const bool transferring = !clicks_.empty() && !clicks_.back().stop;
        if (form_->btnStart->isEnabled() == transferring || form_->btnStop->isEnabled() != transferring ||
            form_->ComboBox1->isEnabled() == transferring)
            Wrong("the controls do not show what the latest accepted click leaves");
    }

    void CheckSettledState()
    {
        const bool timer = form_->Timer1->isActive(), active = form_->IdUDPServer1.Active();
        const int mode = form_->ComboBox1->currentIndex();
        if (clicks_.empty() || clicks_.back().stop) {
            // idle, or idle with the endpoint still active after Stop's records failed
            if (timer || (active && FailedLookups() == 0))
                Wrong("not idle after the last Stop");
        } else if (clicks_.back().mode == tmClientToServer) {
            if (!timer || !active || mode != tmClientToServer)
                Wrong("not sending after a Start in \"Client To Server\"");
        } else if (timer || !active || mode != tmServerToClient) {
            Wrong("not viewing after a Start in \"Server To Client\"");
        }
    }

    std::size_t FailedLookups()
    {
        std::lock_guard lock(lookupsMutex_);
        return static_cast<std::size_t>(std::count(lookups_.begin(), lookups_.end(), 0u));
    }

    // The wire as the handlers' groups of records: whole frames (or frames cut at a pause that
    // failed), and the clicks' pairs; each group to one address, the one its lookup gave.
    void CheckWire()
    {
        std::vector<std::uint32_t> groupAddresses;
        std::vector<std::string> clickRecords;
        int cutFrames = 0;
        std::size_t i = 0;
        const auto command = [&](std::size_t at) {
            const auto record = ReadControlPacket(wire_[at].bytes);
            return record ? CommandOf(record->Command) : std::string();
        };
        while (i < wire_.size()) {
            const std::uint32_t to = wire_[i].to;
            const std::string first = command(i);
            groupAddresses.push_back(to);
            const auto sameAddressFrom = [&](std::size_t from, std::size_t to_) {
                for (std::size_t k = from; k < to_ && k < wire_.size(); ++k)
                    if (wire_[k].to != to)
                        return false;
                return true;
            };
            if (first == "ClientToServer-Start") {
                const std::vector<std::vector<std::uint8_t>> whole = FrameRecords(PatternedFrame(5000), ClientToServerFrame);
                std::size_t n = 0;
                while (n < whole.size() && i + n < wire_.size() && wire_[i + n].bytes == whole[n] && wire_[i + n].to == to)
                    ++n;
                if (n < whole.size()) {
                    ++cutFrames;
                    if (n < 2 || n > 5) // after Start, Start or a chunk: where the pauses are
                        Wrong("a frame was cut where no pause is");
                }
                i += n;
            } else if (first == "ClientToServer-Clean" || first == "ServerToClient-Start" || first == "ServerToClient-Stop") {
                if (i + 1 >= wire_.size() || wire_[i + 1].bytes != wire_[i].bytes || !sameAddressFrom(i, i + 2))
                    Wrong("a click's record did not travel twice to one address");
                clickRecords.push_back(first);
                i += 2;
            } else {
                Wrong("a record no handler sends: " + first);
                ++i;
            }
        }
        if (cutFrames > failedPauses_)
            Wrong("a frame was cut short without a failure");

        std::vector<std::uint32_t> resolved;
        {
            std::lock_guard lock(lookupsMutex_);
            std::copy_if(lookups_.begin(), lookups_.end(), std::back_inserter(resolved), [](std::uint32_t a) { return a != 0; });
        }
        if (resolved != groupAddresses)
            Wrong("the handlers' records did not each go, whole, to the one address their lookup gave");

        std::vector<std::string> expected;
        for (const Click& click : clicks_) {
            if (click.stop)
                expected.push_back(click.mode == tmClientToServer ? "ClientToServer-Clean" : "ServerToClient-Stop");
            else if (click.mode == tmServerToClient)
                expected.push_back("ServerToClient-Start");
        }
        const std::size_t failed = FailedLookups();
        if (failed == 0 && clickRecords != expected)
            Wrong("the accepted clicks' records are not each on the wire once, in the order of the clicks");
        if (failed > 0) {
            std::size_t k = 0;
            for (const std::string& record : expected)
                if (k < clickRecords.size() && clickRecords[k] == record)
                    ++k;
            if (k != clickRecords.size() || expected.size() - clickRecords.size() > failed)
                Wrong("the clicks' records are not the accepted clicks' less the ones whose lookup failed");
        }
    }

    TwoServerSink& sink_;
    std::uint16_t localPort_;
    std::deque<Event> events_;
    std::shared_ptr<SequenceBoxes> boxes_ = std::make_shared<SequenceBoxes>();
    std::shared_ptr<SteppedPauses> pauses_ = std::make_shared<SteppedPauses>();
    LoopbackPeer serverOne_{"127.0.0.1"}, serverTwo_{"127.0.0.2"};
    std::unique_ptr<TForm1> form_;
    std::mutex lookupsMutex_;
    std::vector<std::uint32_t> lookups_; // in order; 0 for a name that was not found
    std::vector<Click> clicks_;          // accepted, in order, with the mode shown at the click
    std::vector<TwoServerSink::Arrived> wire_;
    bool closed_ = false;
    int failedPauses_ = 0;
    int ticksSinceCapture_ = 0; // ticks given since the last capture: missed ones are not made up
    std::vector<std::string> wrong_;
};

TwoServerSink& Sink()
{
    static TwoServerSink sink;
    return sink;
}

RC_GTEST_PROP(WindowProperty, EveryOrderOfClicksTicksAndClosesKeepsTheWireWholeAndTheWindowInAState, ())
{
    // Closing ends a sequence, so it comes rarely; what the box lets through, often.
    const auto act = rc::gen::weightedElement<Act>({{4, Act::Start},
                                                    {4, Act::Stop},
                                                    {2, Act::Mode},
                                                    {2, Act::Host},
                                                    {4, Act::Tick},
                                                    {4, Act::LetPauseGo},
                                                    {1, Act::FailPause},
                                                    {2, Act::ReceiveFrame},
                                                    {2, Act::CloseBox},
                                                    {1, Act::CloseWindow}});
    // Mostly a host that answers first: a sequence that sends finds more.
    std::vector<Event> events{{Act::Host, *rc::gen::inRange(0, 4)}};
    for (const Event& event : *rc::gen::container<std::vector<Event>>(rc::gen::construct<Event>(act, rc::gen::inRange(0, 4))))
        events.push_back(event);
    RC_CLASSIFY(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.act == Act::CloseWindow; }) > 0,
                "closed by the sequence");
    Sink().Take();
    SequenceRun run(Sink(), FreeUdpPort(), events);
    const std::vector<std::string> wrong = run.Check();
    RC_PRE(!run.PortTaken());
    for (const std::string& what : wrong)
        RC_LOG() << what << "\n";
    if (!wrong.empty())
        std::cerr << "found: " << wrong.front() << "\n";
    RC_ASSERT(wrong.empty());
}

} // namespace
