// What a hostile frame costs the picture area: the GUI thread's CPU time from ShowFrame to the
// painted area (the header refused, or the decode at the first paint), and the process's peak
// memory above what it held just before. The progressive bombs declare 8192x5461 in a few
// hundred bytes; the others stay inside the size bounds and take the most a decode may, or are
// stopped by the bound on the work of their scans (counted apart from other error boxes).
#include "BenchClock.h"
#include "Errors.h"
#include "FormPanel.h"
#include "FrameView.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>

#include <jerror.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in kB, as MiB.
double StatusMib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

// From here on VmHWM is the peak since this call.
void ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.flush())
        throw std::runtime_error("cannot reset the peak memory through /proc/self/clear_refs");
}

void HostileFrame(benchmark::State& state, std::vector<std::uint8_t> (*makeFrame)())
{
    QFrame panel;
    SetUpFormPanel(panel);
    auto* view = new TImage(&panel);
    int reports = 0;
    int workBounded = 0;
    const std::string workBoundMessage = EJPEG(JERR_IMAGE_TOO_BIG).what();
    view->SetErrorReporter([&](const std::exception& error) {
        ++reports;
        workBounded += error.what() == workBoundMessage;
    });
    view->SetUpView();
    panel.show();
    QApplication::processEvents();
    const std::vector<std::uint8_t> frame = makeFrame();

    double cpu = 0, peak = 0;
    int refused = 0;
    for (auto _ : state) {
        ResetPeakMemory();
        const double idle = StatusMib("VmRSS");
        const double start = ThreadCpuMs();
        try {
            view->ShowFrame(frame);
            view->repaint();
        } catch (const std::exception&) {
            ++refused;
        }
        cpu += ThreadCpuMs() - start;
        peak = std::max(peak, StatusMib("VmHWM") - idle);
        QApplication::processEvents(); // the queued error report, if the decode failed
        view->ClearView();
        view->repaint();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["gui_cpu_ms"] = cpu / frames;
    state.counters["peak_above_idle_mib"] = peak;
    state.counters["refused_at_header"] = refused / frames;
    state.counters["error_boxes"] = reports / frames;
    state.counters["stopped_at_work_bound"] = workBounded / frames;
    state.counters["file_bytes"] = static_cast<double>(frame.size());
}

std::vector<std::uint8_t> Bomb444() { return ProgressiveBomb(8192, 5461, true); }
std::vector<std::uint8_t> Bomb420() { return ProgressiveBomb(8192, 5461, false); }
std::vector<std::uint8_t> Scans501() { return WithScans(EncodeJpeg(MakeNoisyPicture(64, 48, 3), 20, true), 501); }
// Just under the coefficient bound with 500 scans: the dearest multi-scan file still decoded.
std::vector<std::uint8_t> Scans500AtTheBound() { return WithScans(ProgressiveBomb(1024, 10920, true), 500); }
// The same size and scans from a flat picture: every copy of the last scan (a refinement) carries
// valid end-of-band runs over the whole area instead of running out of data, the dearest scans
// per block measured, in 144 KB.
std::vector<std::uint8_t> FlatScans500AtTheBound()
{
    const SamplePicture flat{1024, 10920, 3, std::vector<std::uint8_t>(std::size_t{1024} * 10920 * 3, 128)};
    return WithScans(EncodeJpeg(flat, 75, true, true), 500);
}
// The largest single-scan picture: 16384 x 2730 at 4:2:0, from a few hundred bytes.
std::vector<std::uint8_t> BaselineAtTheBound()
{
    return WithDeclaredSize(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 20), 16384, 2730);
}

BENCHMARK_CAPTURE(HostileFrame, progressive_444_bomb_8192x5461, Bomb444)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(HostileFrame, progressive_420_bomb_8192x5461, Bomb420)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(HostileFrame, progressive_501_scans, Scans501)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(HostileFrame, progressive_444_1024x10920_500_scans, Scans500AtTheBound)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(HostileFrame, progressive_444_1024x10920_500_flat_scans, FlatScans500AtTheBound)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(HostileFrame, baseline_420_16384x2730, BaselineAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
