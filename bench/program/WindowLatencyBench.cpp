// How soon the real window answers while it sends 1080p frames of a busy screen (about 150 chunks,
// 3 s of pauses each) to a receiver on the server's port:
//   ExposeWhileSending: a small window of another client over the picture area goes away; until
//   the area under it is repainted (its pixels as before Start).
//   StopWhileSending: a click on Stop (through XTEST, as xdotool clicks, but without the 100 ms
//   xdotool takes to start); from the moment the X server has taken the button's release until
//   Stop is drawn disabled (its pixels as before Start).
// Each takes its samples at random moments spread over the frames and reports the median and the
// slowest. It runs in a network namespace of its own (see ProgramDesktop.h).
//
//   bench_window_latency [--client=PROGRAM] [benchmark flags]
// --client measures another build of the program (such as the one from before a change).
#include "TestBitmaps.h"
#include "LoopbackPeer.h"
#include "Packets.h"
#include "ProgramDesktop.h"
#include "Recognition.h"
#include "XWindows.h"
#include "XcbTestClient.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string clientBinary = CLIENT_BINARY;
std::unique_ptr<BusyDesktop> desktop;
std::string cannotRun; // why the benchmarks skip, when they do

constexpr int ExposeSamples = 15;
constexpr int StopSamples = 12;
// A frame of about 150 chunks is on its way for about 3 s; the samples fall within that.
constexpr auto FrameSpread = 2800ms;

struct Area {
    int x, y, width, height;
};
// In the window's coordinates (Unit1.ui): a part of the picture area, Stop, and where to click.
constexpr Area PictureArea{300, 200, 160, 160};
constexpr Area StopButton{712, 624, 105, 33};
constexpr const char* StartCentre = "644 640";
constexpr const char* StopCentre = "764 640";
constexpr const char* AwayFromTheAreas = "20 640"; // where the pointer highlights nothing measured

// Client's window hides the busy middle of the desktop; fine black and white detail (4x4 blocks:
// what JPEG at quality 20 keeps, unlike pixel noise) on plain parts of the desktop left in view
// brings its frames to about 150 chunks, as a busy 1080p screen's are.
OwnedBitmap DetailedDesktop()
{
    constexpr int Block = 4;
    constexpr Area Patches[] = {{400, 720, 256, 360}, {1680, 0, 240, 360}, {1280, 300, 400, 60}, {0, 720, 400, 40}, {1280, 0, 400, 40}};
    OwnedBitmap screen = MakeDesktopBitmap(BusyDesktop::Width, BusyDesktop::Height);
    std::mt19937 random(19);
    for (const Area& patch : Patches)
        for (int y = 0; y < patch.height; y += Block)
            for (int x = 0; x < patch.width; x += Block) {
                const std::uint8_t level = random() % 2 != 0 ? 245 : 20;
                for (int row = 0; row < Block; ++row)
                    std::memset(screen.Storage.data() + screen.Bitmap.Stride * (patch.y + y + row) + (patch.x + x) * 4,
                                level, Block * 4);
            }
    return screen;
}

double Milliseconds(BenchClock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Reads rectangles of the screen from the root window, as they are shown.
class ScreenReader {
public:
    explicit ScreenReader(const std::string& display) : x_(display) {}

    xcb_connection_t* Connection() const { return x_.Connection(); }
    xcb_window_t Root() const { return x_.Root(); }

    std::vector<std::uint32_t> Grab(const Area& area) const
    {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(Connection(),
                                xcb_get_image(Connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, Root(), static_cast<std::int16_t>(area.x),
                                              static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                                              static_cast<std::uint16_t>(area.height), 0xFFFFFFu),
                                nullptr),
            std::free);
        if (!image || image->depth != 24)
            throw std::runtime_error("cannot read the screen's pixels from the root window");
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        std::vector<std::uint32_t> grabbed(pixels, pixels + area.width * area.height);
        for (std::uint32_t& pixel : grabbed)
            pixel &= 0xFFFFFFu;
        return grabbed;
    }

    // Polls the area until it shows the pixels: when it did, or none within the limit.
    std::optional<BenchClock::time_point> WaitFor(const Area& area, const std::vector<std::uint32_t>& pixels,
                                                  BenchClock::duration limit) const
    {
        const auto deadline = BenchClock::now() + limit;
        while (BenchClock::now() < deadline) {
            if (Grab(area) == pixels)
                return BenchClock::now();
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    // Presses and releases the first button where the pointer is; the moment the server has
    // taken the release (and sent it to the window under the pointer).
    BenchClock::time_point ClickLeftButton() const
    {
        FakeInput(XCB_BUTTON_PRESS);
        std::this_thread::sleep_for(30ms); // a person's click holds the button a little
        FakeInput(XCB_BUTTON_RELEASE);
        return BenchClock::now();
    }

    // The window's area in root coordinates.
    Area OnRoot(xcb_window_t window, const Area& area) const
    {
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(Connection(), xcb_translate_coordinates(Connection(), window, Root(), 0, 0), nullptr),
            std::free);
        if (!origin)
            throw std::runtime_error("Client's window is gone");
        return {origin->dst_x + area.x, origin->dst_y + area.y, area.width, area.height};
    }

private:
    // XTEST's FakeInput request, which libxcb-xtest would build (not a build dependency here).
    struct FakeInputRequest {
        std::uint8_t majorOpcode = 0; // both filled in by xcb_send_request
        std::uint8_t minorOpcode = 2;
        std::uint16_t length = 0;
        std::uint8_t type = 0;
        std::uint8_t detail = 1; // the first button
        std::uint8_t pad0[2]{};
        std::uint32_t time = XCB_CURRENT_TIME;
        xcb_window_t root = XCB_NONE; // where the pointer is
        std::uint8_t pad1[8]{};
        std::int16_t rootX = 0;
        std::int16_t rootY = 0;
        std::uint8_t pad2[7]{};
        std::uint8_t deviceId = 0;
    };
    static_assert(sizeof(FakeInputRequest) == 36);

    void FakeInput(std::uint8_t type) const
    {
        static xcb_extension_t xtest{"XTEST", 0};
        if (const xcb_query_extension_reply_t* present = xcb_get_extension_data(Connection(), &xtest); !present || !present->present)
            throw std::runtime_error("the X server has no XTEST extension to click with");
        FakeInputRequest request;
        request.type = type;
        iovec parts[3] = {{}, {}, {&request, sizeof request}}; // xcb's own use comes first
        const xcb_protocol_request_t kind{1, &xtest, 2, 1};
        const xcb_void_cookie_t sent{xcb_send_request(Connection(), XCB_REQUEST_CHECKED, parts + 2, &kind)};
        // Checked: the reply to the check also says the server has taken it.
        if (xcb_generic_error_t* error = xcb_request_check(Connection(), sent)) {
            std::free(error);
            throw std::runtime_error("the X server refused XTEST's FakeInput");
        }
    }

    XcbTestClient x_;
};

// A plain socket on the server's address and port that watches Client's frames go by.
class FrameWatch {
public:
    FrameWatch() : peer_("127.0.0.1", ServerPort), thread_([this](std::stop_token stop) { Receive(stop); }) {}

    // Frames whose first Start record has arrived.
    int FramesBegun() const
    {
        std::lock_guard lock(mutex_);
        return begun_;
    }
    // True between a frame's first Start record and its first Stop record.
    bool MidFrame() const
    {
        std::lock_guard lock(mutex_);
        return midFrame_;
    }
    // Waits until more than `frames` frames have begun; throws after the limit.
    void WaitForFrameBegun(int frames, std::chrono::seconds limit) const
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return begun_ > frames; }))
            throw std::runtime_error("no frame from Client arrived within " + std::to_string(limit.count()) + " s");
    }
    // Waits until that many Clean records have arrived in all; throws after the limit.
    void WaitForCleans(int cleans, std::chrono::seconds limit) const
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return cleans_ >= cleans; }))
            throw std::runtime_error("Client did not send its two Clean records within " + std::to_string(limit.count()) + " s of Stop");
    }
    int Cleans() const
    {
        std::lock_guard lock(mutex_);
        return cleans_;
    }
    // Chunks and bytes of the frames that arrived whole, their median.
    std::pair<double, double> MedianChunksAndBytes() const
    {
        std::lock_guard lock(mutex_);
        if (whole_.empty())
            return {0, 0};
        std::vector<std::pair<int, int>> frames = whole_;
        std::sort(frames.begin(), frames.end());
        return {frames[frames.size() / 2].first, frames[frames.size() / 2].second};
    }

private:
    void Receive(const std::stop_token& stop)
    {
        ClientCommand previous = ClientCommand::None;
        while (!stop.stop_requested()) {
            const auto datagram = peer_.Receive(50ms);
            if (!datagram)
                continue;
            const ClientCommand command = RecognizeClientCommand(*datagram);
            {
                std::lock_guard lock(mutex_);
                if (command == ClientCommand::Chunk) {
                    ++chunks_;
                } else if (command == ClientCommand::FrameStart && previous != command) {
                    ++begun_;
                    midFrame_ = true;
                    chunks_ = 0;
                } else if (command == ClientCommand::FrameEnd && previous != command) {
                    midFrame_ = false;
                    if (const auto record = ReadControlPacket(*datagram))
                        whole_.emplace_back(chunks_, record->FrameSize);
                } else if (command == ClientCommand::Clean) {
                    ++cleans_;
                }
            }
            changed_.notify_all();
            previous = command;
        }
    }

    LoopbackPeer peer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int begun_ = 0;
    int cleans_ = 0;
    int chunks_ = 0;
    bool midFrame_ = false;
    std::vector<std::pair<int, int>> whole_; // chunks, bytes
    std::jthread thread_;                   // last: it uses everything above
};

// Client started on the desktop, its host typed, its areas photographed, then sending.
class SendingClient {
public:
    SendingClient()
        : screen_(desktop->DisplayName()), watch_(desktop->DisplayName()),
          process_({clientBinary}, desktop->DisplayName())
    {
        watch_.WaitForMap(30s);
        std::this_thread::sleep_for(500ms);
        window_ = WindowTitled(desktop->DisplayName(), "Client");
        if (window_ == 0)
            throw std::runtime_error("no window titled Client appeared");
        id_ = std::to_string(window_);
        Xdotool(desktop->DisplayName(), "windowfocus --sync " + id_ + " mousemove --window " + id_ +
                                            " 348 642 click --repeat 3 1 type --delay 20 127.0.0.1");
        PointAway();
        std::this_thread::sleep_for(300ms);
        picture_ = screen_.OnRoot(window_, PictureArea);
        stop_ = screen_.OnRoot(window_, StopButton);
        idlePicture_ = screen_.Grab(picture_);
        disabledStop_ = screen_.Grab(stop_);
        ClickStart();
    }

    const ScreenReader& Screen() const { return screen_; }
    FrameWatch& Frames() { return frames_; }
    const Area& Picture() const { return picture_; }
    const Area& Stop() const { return stop_; }
    const std::vector<std::uint32_t>& IdlePicture() const { return idlePicture_; }
    const std::vector<std::uint32_t>& DisabledStop() const { return disabledStop_; }

    // Clicks Start and waits for the first frame to begin arriving.
    void ClickStart()
    {
        const int begun = frames_.FramesBegun();
        Xdotool(desktop->DisplayName(), "mousemove --window " + id_ + " " + StartCentre + " click 1");
        PointAway();
        frames_.WaitForFrameBegun(begun, 15s);
    }
    void PointAt(const char* place) { Xdotool(desktop->DisplayName(), "mousemove --window " + id_ + " " + place); }
    void PointAway() { PointAt(AwayFromTheAreas); }

private:
    FrameWatch frames_; // bound before Client starts sending
    ScreenReader screen_;
    MapWatch watch_;
    DisplayChild process_;
    xcb_window_t window_ = 0;
    std::string id_;
    Area picture_{}, stop_{};
    std::vector<std::uint32_t> idlePicture_, disabledStop_;
};

// A window of another client over the area: mapped, shown in black, then unmapped.
class CoveringWindow {
public:
    CoveringWindow(const ScreenReader& screen, const Area& area) : screen_(screen), window_(xcb_generate_id(screen.Connection()))
    {
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(screen.Connection())).data;
        const std::uint32_t values[] = {root->black_pixel, 1};
        xcb_create_window(screen.Connection(), XCB_COPY_FROM_PARENT, window_, screen.Root(), static_cast<std::int16_t>(area.x),
                          static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                          static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(screen.Connection(), window_);
        xcb_flush(screen.Connection());
        const std::vector<std::uint32_t> black(static_cast<std::size_t>(area.width * area.height), root->black_pixel & 0xFFFFFFu);
        if (!screen.WaitFor(area, black, 2s))
            throw std::runtime_error("the covering window did not show");
    }
    ~CoveringWindow()
    {
        xcb_destroy_window(screen_.Connection(), window_);
        xcb_flush(screen_.Connection());
    }
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;

    // Unmaps it: the moment the server has done so.
    BenchClock::time_point Unmap()
    {
        xcb_unmap_window(screen_.Connection(), window_);
        std::free(xcb_get_input_focus_reply(screen_.Connection(), xcb_get_input_focus(screen_.Connection()), nullptr));
        return BenchClock::now();
    }

private:
    const ScreenReader& screen_;
    xcb_window_t window_;
};

// One sample: how long the window took, and whether a frame was on its way when it was taken.
struct Sample {
    double ms;
    bool midFrame;
};

std::chrono::milliseconds RandomMoment(std::mt19937& random)
{
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, static_cast<int>(FrameSpread.count()))(random));
}

// Takes `count` samples of a sending Client, each by takeOne(client, random, first), and reports
// the median, the slowest and the frames they were taken among.
template <typename TakeOne>
void SampleWhileSending(benchmark::State& state, int count, TakeOne takeOne)
{
    if (!cannotRun.empty())
        return state.SkipWithError(cannotRun.c_str());
    for (auto _ : state)
        ReportingFailure(state, [&] {
            SendingClient client;
            std::mt19937 random(19);
            std::vector<double> ms;
            int midFrame = 0;
            for (int index = 0; index < count; ++index) {
                const Sample sample = takeOne(client, random, index == 0);
                ms.push_back(sample.ms);
                midFrame += sample.midFrame ? 1 : 0;
            }
            std::sort(ms.begin(), ms.end());
            state.counters["median_ms"] = ms[ms.size() / 2];
            state.counters["max_ms"] = ms.back();
            state.counters["min_ms"] = ms.front();
            state.counters["samples"] = static_cast<double>(ms.size());
            state.counters["samples_mid_frame"] = midFrame;
            const auto [chunks, bytes] = client.Frames().MedianChunksAndBytes();
            state.counters["chunks_per_frame"] = chunks;
            state.counters["frame_bytes"] = bytes;
        });
}

void BM_ExposeWhileSending(benchmark::State& state)
{
    SampleWhileSending(state, ExposeSamples, [](SendingClient& client, std::mt19937& random, bool) {
        std::this_thread::sleep_for(RandomMoment(random) / 3);
        CoveringWindow cover(client.Screen(), client.Picture());
        const bool midFrame = client.Frames().MidFrame();
        const auto gone = cover.Unmap();
        const auto repainted = client.Screen().WaitFor(client.Picture(), client.IdlePicture(), 15s);
        if (!repainted)
            throw std::runtime_error("the picture area was not repainted within 15 s");
        return Sample{Milliseconds(*repainted - gone), midFrame};
    });
}
BENCHMARK(BM_ExposeWhileSending)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

void BM_StopWhileSending(benchmark::State& state)
{
    SampleWhileSending(state, StopSamples, [](SendingClient& client, std::mt19937& random, bool first) {
        if (!first)
            client.ClickStart();
        client.PointAt(StopCentre);
        std::this_thread::sleep_for(RandomMoment(random));
        const bool midFrame = client.Frames().MidFrame();
        const int cleans = client.Frames().Cleans();
        const auto released = client.Screen().ClickLeftButton();
        const auto disabled = client.Screen().WaitFor(client.Stop(), client.DisabledStop(), 10s);
        if (!disabled)
            throw std::runtime_error("Stop was not drawn disabled within 10 s of the click");
        client.Frames().WaitForCleans(cleans + 2, 10s);
        client.PointAway();
        std::this_thread::sleep_for(200ms);
        return Sample{Milliseconds(*disabled - released), midFrame};
    });
}
BENCHMARK(BM_StopWhileSending)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // --client=PROGRAM is ours; the rest are the benchmark library's.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.rfind("--client=", 0) == 0)
            clientBinary = std::string(argument.substr(9));
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    try {
        RequireOwnNetwork();
        desktop = std::make_unique<BusyDesktop>(DetailedDesktop());
    } catch (const std::exception& error) {
        cannotRun = std::string("skipped: ") + error.what();
        std::fprintf(stderr, "bench_window_latency: %s\n", cannotRun.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
