// The real program under a private 1920x1080 Xvfb with desktop-like content:
//   StartUp: from exec to the window mapped, beside a minimal Qt Widgets window and one with the
//   same kinds of controls as Client, in turn.
//   Memory: peak resident memory (VmHWM) of the window idle, while sending its screen to the
//   stand-in server, and while viewing the server's 1080p frames at 10 per second.
// The program binds the fixed ports 4000 and 5000, so this runs in a network namespace of its own
// (root is needed for that), where nothing else on the machine can take those ports.
#include "ChildProcess.h"
#include "DisplayEnvironment.h"
#include "JpegSamples.h"
#include "JpegTestTools.h"
#include "XcbTestClient.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <net/if.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;

// An X client of the display, killed (by its id) and reaped when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& command, const std::string& display, const std::string& logPath = "/dev/null")
        : process_(command, DisplayEnvironment(display, true).Pointers(), {"/dev/null", logPath})
    {
    }
    pid_t Pid() const { return process_.Pid(); }

    // A "VmHWM:" or "VmRSS:" figure of /proc/<pid>/status, in MiB.
    double StatusMiB(const std::string& field) const
    {
        std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field + ":", 0) == 0)
                return std::stod(line.substr(field.size() + 1)) / 1024.0;
        throw std::runtime_error("no " + field + " for process " + std::to_string(Pid()));
    }

private:
    ChildProcess process_;
};

// Watches the root window for a top-level window being mapped.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + display);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::free(xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask)));
    }
    ~MapWatch() { xcb_disconnect(connection_); }

    void Drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }
    // The moment the next window is mapped; throws after the limit.
    Clock::time_point WaitForMap(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return Clock::now();
            }
            pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&wait, 1, 10);
        }
        throw std::runtime_error("no window was mapped within " + std::to_string(limit.count()) + " s");
    }

private:
    xcb_connection_t* connection_;
};

struct Desktop {
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XcbTestClient> painter;
    std::filesystem::path folder; // frames for the stand-in server to send, and what it saves
};
Desktop* desktop = nullptr;

void BringUpLoopback()
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = ioctl(probe, SIOCSIFFLAGS, &request) == 0;
    close(probe);
    if (!up)
        throw std::runtime_error("cannot bring up the loopback interface of the private network namespace");
}

void SetUp()
{
    if (unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error("a private network namespace needs root (the program binds ports 4000 and 5000)");
    BringUpLoopback();
    desktop = new Desktop;
    desktop->server = std::make_unique<XvfbServer>(Width, Height, 24);
    desktop->painter = std::make_unique<XcbTestClient>(desktop->server->DisplayName());
    desktop->painter->PutBgrxImage(MakeDesktopBitmap(Width, Height).Storage, Width, Height);
    desktop->folder = std::filesystem::temp_directory_path() / ("bench-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(desktop->folder / "send");
    const std::vector<std::uint8_t> frame = EncodeJpeg(MakeDesktopPicture(Width, Height), 20);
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
    MapWatch watch(desktop->server->DisplayName());
    const auto begin = Clock::now();
    Child child({program}, desktop->server->DisplayName());
    const auto mapped = watch.WaitForMap(30s);
    return std::chrono::duration<double, std::milli>(mapped - begin).count();
}

// A failure ends the benchmark with its message instead of the process, so the X server and
// the children are still ended by their owners.
template <typename Body>
void ReportingFailure(benchmark::State& state, Body body)
{
    try {
        body();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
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

void Xdotool(const std::string& arguments)
{
    const std::string line = "export DISPLAY=" + desktop->server->DisplayName() + "; xdotool " + arguments + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("xdotool " + arguments + " failed");
}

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
    const std::string display = desktop->server->DisplayName();
    const std::filesystem::path log = desktop->folder / "server.log";
    for (auto _ : state) {
        std::unique_ptr<Child> server;
        if (mode == Mode::Sending)
            server = std::make_unique<Child>(std::vector<std::string>{SERVER_BINARY, "--listen", "127.0.0.1", "--save",
                                                                      (desktop->folder / "saved").string(), "--latest-only"},
                                             display, log.string());
        if (mode == Mode::Viewing)
            server = std::make_unique<Child>(std::vector<std::string>{SERVER_BINARY, "--listen", "127.0.0.1", "--source",
                                                                      (desktop->folder / "send").string(), "--rate", "10",
                                                                      "--pause", "1"},
                                             display, log.string());
        MapWatch watch(display);
        Child client({CLIENT_BINARY}, display);
        watch.WaitForMap(30s);
        std::this_thread::sleep_for(500ms);
        const std::string window = "$(xdotool search --onlyvisible --name '^Client$' | head -1)";
        if (mode != Mode::Idle) {
            Xdotool("windowfocus --sync " + window + " mousemove --window " + window +
                    " 348 642 click --repeat 3 1 type --delay 20 127.0.0.1");
            if (mode == Mode::Viewing)
                Xdotool("key Tab Down");
            Xdotool("mousemove --window " + window + " 644 640 click 1"); // Start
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
