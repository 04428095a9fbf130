// The real program under a private 1920x1080 Xvfb with desktop-like content:
//   StartUp: from exec to the window mapped, beside a minimal Qt Widgets window and one with the
//   same kinds of controls as Client, in turn.
//   Memory: peak resident memory (VmHWM) of the window idle, while sending its screen to the
//   stand-in server, and while viewing the server's 1080p frames at 10 per second.
// It runs in a network namespace of its own (see ProgramDesktop.h).
#include "ReferenceJpeg.h"
#include "TestBitmaps.h"
#include "ProgramDesktop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Desktop {
    BusyDesktop display;
    std::filesystem::path folder; // frames for the stand-in server to send, and what it saves
};
Desktop* desktop = nullptr;

void SetUp()
{
    RequireOwnNetwork();
    desktop = new Desktop;
    desktop->folder = std::filesystem::temp_directory_path() / ("bench-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(desktop->folder / "send");
    const std::vector<std::uint8_t> frame = EncodeJpeg(MakeDesktopPicture(BusyDesktop::Width, BusyDesktop::Height), 20);
    std::ofstream(desktop->folder / "send" / "desktop.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

void TearDown()
{
    std::filesystem::remove_all(desktop->folder);
    delete desktop;
}

// Exec to map of one program, in milliseconds; the program is ended once it is mapped.
double StartUpMs(const std::string& program)
{
    MapWatch watch(desktop->display.DisplayName());
    const auto begin = BenchClock::now();
    DisplayChild child({program}, desktop->display.DisplayName());
    const auto mapped = watch.WaitForMap(30s);
    return std::chrono::duration<double, std::milli>(mapped - begin).count();
}

void BM_StartUp(benchmark::State& state)
{
    double client = 0, minimal = 0, controls = 0;
    for (auto _ : state)
        ReportingFailure(state, [&] {
            client += StartUpMs(CLIENT_BINARY);
            minimal += StartUpMs(MINIMAL_WINDOW_BINARY);
            controls += StartUpMs(CONTROLS_WINDOW_BINARY);
        });
    const double runs = static_cast<double>(state.iterations());
    state.counters["client_ms"] = client / runs;
    state.counters["minimal_ms"] = minimal / runs;
    state.counters["controls_ms"] = controls / runs;
    state.counters["ratio"] = client / minimal;
    state.counters["ratio_controls"] = client / controls;
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

enum class Mode { Idle, Sending, Viewing };

// The last "frames received N complete" and "frames sent N" of the stand-in server's status.
std::pair<int, int> ServerCounts(const std::filesystem::path& log)
{
    std::ifstream text(log);
    const std::regex pattern("frames received ([0-9]+) complete.*frames sent ([0-9]+)");
    std::pair<int, int> counts{0, 0};
    std::smatch match;
    for (std::string line; std::getline(text, line);)
        if (std::regex_search(line, match, pattern))
            counts = {std::stoi(match[1]), std::stoi(match[2])};
    return counts;
}

// Starts the window, drives it into the mode, lets it run and reports its VmHWM in MiB.
void MeasureMemory(benchmark::State& state, Mode mode)
{
    const std::string display = desktop->display.DisplayName();
    const std::filesystem::path log = desktop->folder / "server.log";
    for (auto _ : state) {
        std::unique_ptr<DisplayChild> server;
        if (mode == Mode::Sending)
            server = std::make_unique<DisplayChild>(
                std::vector<std::string>{SERVER_BINARY, "--listen", "127.0.0.1", "--save",
                                         (desktop->folder / "saved").string(), "--latest-only"},
                display, log.string());
        if (mode == Mode::Viewing)
            server = std::make_unique<DisplayChild>(
                std::vector<std::string>{SERVER_BINARY, "--listen", "127.0.0.1", "--source",
                                         (desktop->folder / "send").string(), "--rate", "10", "--pause", "1"},
                display, log.string());
        MapWatch watch(display);
        DisplayChild client({CLIENT_BINARY}, display);
        watch.WaitForMap(30s);
        std::this_thread::sleep_for(500ms);
        const std::string& window = ClientWindowWord;
        if (mode != Mode::Idle) {
            Xdotool(display, "windowfocus --sync " + window + " mousemove --window " + window +
                                 " 348 642 click --repeat 3 1 type --delay 20 127.0.0.1");
            if (mode == Mode::Viewing)
                Xdotool(display, "key Tab Down");
            Xdotool(display, "mousemove --window " + window + " 644 640 click 1"); // Start
        }
        std::this_thread::sleep_for(8s);
        state.counters["hwm_mib"] = client.StatusMiB("VmHWM");
        state.counters["rss_mib"] = client.StatusMiB("VmRSS");
        if (server) {
            server.reset();
            const auto [received, sent] = ServerCounts(log);
            state.counters["frames_received_by_server"] = received;
            state.counters["frames_sent_by_server"] = sent;
        }
    }
}

void BM_MemoryIdle(benchmark::State& state) { ReportingFailure(state, [&] { MeasureMemory(state, Mode::Idle); }); }
void BM_MemorySending(benchmark::State& state) { ReportingFailure(state, [&] { MeasureMemory(state, Mode::Sending); }); }
void BM_MemoryViewing(benchmark::State& state) { ReportingFailure(state, [&] { MeasureMemory(state, Mode::Viewing); }); }
BENCHMARK(BM_MemoryIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MemorySending)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MemoryViewing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        SetUp();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_program: %s\n", error.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDown();
    return 0;
}
