// How far apart the main window's ticks start: the window sends to a loopback socket, and each
// tick's capture stand-in notes the time and works for 200 ms (a tick shorter than the interval).
//   bench_tick_spacing [ticks]     prints the spacing of tick starts, in ms
#include "LoopbackEnvironment.h"
#include "StandInCapture.h"
#include "LoopbackPeer.h"
#include "Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 21;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    LoopbackPeer server("127.0.0.1");
    std::vector<std::chrono::steady_clock::time_point> starts;

    TForm1Environment environment =
        LoopbackEnvironment(FreeUdpPort(), server.Port(), std::make_shared<RecordingErrorDisplay>());
    environment.capture = std::make_shared<StandInCapture>([&](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
        starts.push_back(std::chrono::steady_clock::now());
        const auto until = starts.back() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        stream.assign(5000, 0x42);
        return true;
    });
    TForm1 form(nullptr, std::move(environment));
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    const bool allRan = QTest::qWaitFor([&] { return static_cast<int>(starts.size()) >= ticks; }, (ticks + 2) * 1000);
    QTest::mouseClick(form.btnStop, Qt::LeftButton);
    if (!allRan || starts.size() < 2) {
        std::fprintf(stderr, "bench_tick_spacing: only %zu of %d ticks ran\n", starts.size(), ticks);
        return 1;
    }
    std::vector<double> spacing;
    for (std::size_t i = 1; i < starts.size(); ++i)
        spacing.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
    const auto [shortest, longest] = std::minmax_element(spacing.begin(), spacing.end());
    double sum = 0;
    for (const double s : spacing)
        sum += s;
    std::printf("tick starts: %zu spacings, mean %.2f ms, shortest %.2f ms, longest %.2f ms\n", spacing.size(),
                sum / static_cast<double>(spacing.size()), *shortest, *longest);
    return 0;
}
