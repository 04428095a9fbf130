// The main window in "Server To Client" under hostile traffic over loopback:
//   StartAtTheBoundAlone: one Start announcing the largest accepted frame, nothing after it.
//   ForgedStarts: such Starts from the server's address, a thousand a second for 10 s.
//   FloodWhileServerSends1080p: a stranger at 127.0.0.2 sends frames as fast as loopback takes
//     them for 30 s while the server sends a 1080p desktop frame five times a second; a click
//     on a button of the window every 500 ms.
//   Deactivation: how long the endpoint takes to end its listener.
// Memory is the peak resident size above the idle size before the case; GUI-thread time is the
// CPU the window's thread spent on the case.
#include "BenchClock.h"
#include "EndpointProbe.h"
#include "ReferenceJpeg.h"
#include "LoopbackPeer.h"
#include "PeerTraffic.h"
#include "Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Datagrams = std::vector<std::vector<std::uint8_t>>;

struct NoErrorBoxes final : ErrorDisplay {
    int shown = 0;

protected:
    void ShowModal(const std::string&) override { ++shown; }
};

// The window viewing a loopback server, and that server's socket.
struct ViewingWindow {
    LoopbackPeer server{"127.0.0.1"};
    std::uint16_t localPort = FreeUdpPort();
    std::vector<std::vector<std::uint8_t>> shown;
    std::shared_ptr<NoErrorBoxes> errors = std::make_shared<NoErrorBoxes>();
    std::unique_ptr<TForm1> form;

    ViewingWindow()
    {
        TForm1Environment environment;
        environment.localPort = localPort;
        environment.serverPort = server.Port();
        environment.errorDisplay = errors;
        environment.frameShown = [this](std::span<const std::uint8_t> frame) { shown.emplace_back(frame.begin(), frame.end()); };
        form = std::make_unique<TForm1>(nullptr, std::move(environment));
        form->show();
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        form->ComboBox1->setCurrentIndex(tmServerToClient);
        form->btnStart->click();
        Pump(100ms);
    }
    ~ViewingWindow() { form->btnStop->click(); }

    // Runs the event loop for the time given; the thread sleeps while there is nothing to do, so
    // its CPU time is the window's work.
    static void Pump(std::chrono::milliseconds length)
    {
        QEventLoop loop;
        QTimer::singleShot(length, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Sends a frame until it is shown; throws when it never is.
    void ShowFrame(const std::vector<std::uint8_t>& jpeg)
    {
        const Datagrams frame = ServerFrameDatagrams(jpeg);
        for (int attempt = 0; attempt < 10; ++attempt) {
            SendPaced(server, localPort, frame);
            for (const auto end = Clock::now() + 500ms; Clock::now() < end;) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (!shown.empty() && shown.back() == jpeg)
                    return;
            }
        }
        throw std::runtime_error("a valid frame was never shown");
    }
};

const std::vector<std::uint8_t>& DesktopFrame(int variant)
{
    static const std::vector<std::uint8_t> frames[] = {EncodeJpeg(MakeDesktopPicture(1920, 1080), 20),
                                                       [] {
                                                           SamplePicture picture = MakeDesktopPicture(1920, 1080);
                                                           for (std::size_t i = 0; i < picture.Pixels.size(); i += 97)
                                                               picture.Pixels[i] ^= 0x55;
                                                           return EncodeJpeg(picture, 20);
                                                       }()};
    return frames[variant % 2];
}

std::vector<std::uint8_t> AtTheBound()
{
    return ControlRecord(Command::ServerToClientStart, MaxChunkCount, MaxFrameSize);
}

// Peak memory above idle and GUI-thread time of `hostile`, which sends and pumps.
template <typename Hostile> void MeasureCase(benchmark::State& state, Hostile hostile, double hostileFrames)
{
    for (auto _ : state) {
        ViewingWindow window;
        window.ShowFrame(DesktopFrame(0)); // the first decode's memory belongs to idle
        ResetPeakResidentSize();
        const long idle = StatusKilobytes("VmRSS");
        const double cpuBefore = ThreadCpuMs();
        hostile(window);
        const double cpu = ThreadCpuMs() - cpuBefore;
        state.counters["peak_kib_above_idle"] = static_cast<double>(StatusKilobytes("VmHWM") - idle);
        state.counters["gui_ms_per_hostile_frame"] = cpu / hostileFrames;
        window.ShowFrame(DesktopFrame(1));
        state.counters["next_frame_shown"] = 1;
        state.counters["error_boxes"] = window.errors->shown;
    }
}

void StartAtTheBoundAlone(benchmark::State& state)
{
    MeasureCase(
        state,
        [](ViewingWindow& window) {
            const auto start = AtTheBound();
            window.server.SendTo(window.localPort, start.data(), start.size());
            ViewingWindow::Pump(500ms);
        },
        1);
}
BENCHMARK(StartAtTheBoundAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ForgedStarts(benchmark::State& state)
{
    constexpr int PerSecond = 1000, Seconds = 10;
    MeasureCase(
        state,
        [](ViewingWindow& window) {
            // Sent from another thread, so the window's thread does only the window's work.
            std::thread forger([&window] {
                const auto start = AtTheBound();
                const auto begin = Clock::now();
                for (int i = 0; i < PerSecond * Seconds; ++i) {
                    window.server.SendTo(window.localPort, start.data(), start.size());
                    std::this_thread::sleep_until(begin + std::chrono::microseconds(1000000 / PerSecond) * (i + 1));
                }
            });
            ViewingWindow::Pump(std::chrono::milliseconds(1000 * Seconds + 200));
            forger.join();
        },
        PerSecond * Seconds);
}
BENCHMARK(ForgedStarts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Sends from a thread until stopped; counts what it sent.
void FloodWhileServerSends1080p(benchmark::State& state)
{
    const auto length = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        ViewingWindow window;
        QPushButton probe(QStringLiteral("probe"));
        probe.show();
        const Datagrams strangersFrame = ServerFrameDatagrams(EncodeJpeg(MakeDesktopPicture(640, 480), 20));
        const Datagrams serverFrames[] = {ServerFrameDatagrams(DesktopFrame(0)), ServerFrameDatagrams(DesktopFrame(1))};
        const std::uint16_t port = window.localPort;

        Sender stranger("127.0.0.2", length + 60s, [&](const LoopbackPeer& peer, std::atomic<long>& sent) {
            for (const auto& datagram : strangersFrame) {
                peer.SendTo(port, datagram.data(), datagram.size());
                ++sent;
            }
        });
        const auto begin = Clock::now();
        Sender server("127.0.0.1", length + 60s, [&](const LoopbackPeer& peer, std::atomic<long>& sent) {
            const long frame = sent;
            const auto due = begin + 200ms * frame;
            std::this_thread::sleep_until(due);
            if (Clock::now() - begin >= length)
                return std::this_thread::sleep_for(10ms);
            SendPaced(peer, port, serverFrames[frame % 2]);
            ++sent;
        });

        std::chrono::milliseconds slowestClick{0};
        int clicks = 0, unanswered = 0;
        bool answered = true;
        auto posted = Clock::now();
        QObject::connect(&probe, &QPushButton::clicked, [&] {
            answered = true;
            slowestClick = std::max(slowestClick, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted));
        });
        QTimer click;
        QObject::connect(&click, &QTimer::timeout, [&] {
            unanswered += answered ? 0 : 1;
            answered = false;
            ++clicks;
            posted = Clock::now();
            PostClick(probe);
        });
        click.start(500);
        ViewingWindow::Pump(std::chrono::duration_cast<std::chrono::milliseconds>(length));
        click.stop();
        ViewingWindow::Pump(1000ms); // the last frames sent are handled
        stranger.Stop();
        server.Stop();
        for (const Sender* sender : {&stranger, &server})
            if (!sender->Failure().empty())
                state.SkipWithError(sender->Failure().c_str());

        std::size_t serverShown = 0, strangerShown = 0;
        for (const auto& frame : window.shown) {
            if (frame == DesktopFrame(0) || frame == DesktopFrame(1))
                ++serverShown;
            else
                ++strangerShown;
        }
        state.counters["server_frames_sent"] = static_cast<double>(server.Sent());
        state.counters["server_frames_shown"] = static_cast<double>(serverShown);
        state.counters["shown_fraction"] = static_cast<double>(serverShown) / static_cast<double>(std::max(1L, server.Sent()));
        state.counters["stranger_frames_shown"] = static_cast<double>(strangerShown);
        state.counters["stranger_datagrams_per_s"] =
            static_cast<double>(stranger.Sent()) / std::chrono::duration<double>(length).count();
        state.counters["slowest_click_ms"] = static_cast<double>(slowestClick.count());
        state.counters["clicks"] = clicks;
        state.counters["clicks_unanswered"] = unanswered + (answered ? 0 : 1);
        state.counters["endpoint_dropped"] = static_cast<double>(EndpointProbe::Dropped(window.form->IdUDPServer1));
        state.counters["frame_kib"] = static_cast<double>(DesktopFrame(0).size()) / 1024.0;
    }
}
BENCHMARK(FloodWhileServerSends1080p)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Deactivation(benchmark::State& state)
{
    const std::uint16_t port = FreeUdpPort();
    UdpEndpoint endpoint([](const Datagram&) {});
    endpoint.SetDefaultPort(port);
    double slowest = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        endpoint.SetActive(true);
        const auto begin = Clock::now();
        endpoint.SetActive(false);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        slowest = std::max(slowest, ms);
        total += ms;
        ++runs;
    }
    state.counters["deactivation_ms_mean"] = total / runs;
    state.counters["deactivation_ms_slowest"] = slowest;
}
BENCHMARK(Deactivation)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

} // namespace
