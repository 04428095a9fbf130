#include "PeerTraffic.h"

#include "ReferenceJpeg.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

std::vector<std::uint8_t> SolidJpeg(QColor colour, int width, int height)
{
    return SolidJpeg(width, height, static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                     static_cast<std::uint8_t>(colour.blue()), 20);
}

void SendPaced(const LoopbackPeer& peer, std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams)
{
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        peer.SendTo(port, datagrams[i].data(), datagrams[i].size());
        // Pauses after indexes 15, 31 and so on: 40 datagrams get two pauses, fewer than 16 get
        // none.
        if (i % 16 == 15)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Near(QColor seen, QColor expected, int tolerance)
{
    return std::abs(seen.red() - expected.red()) <= tolerance && std::abs(seen.green() - expected.green()) <= tolerance &&
           std::abs(seen.blue() - expected.blue()) <= tolerance;
}

long StatusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Position 0 makes rfind test only the line's start, and the colon keeps a longer field
        // name from matching.
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            long kilobytes = 0;
            value >> kilobytes;
            return kilobytes;
        }
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

void ResetPeakResidentSize()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5"; // 5: reset the peak resident size to the current one
    // The stream buffers the write, so without the flush a refusal by the kernel would go
    // unnoticed by the check below.
    clear.flush();
    if (!clear)
        throw std::runtime_error("cannot reset the peak resident size through /proc/self/clear_refs");
}

void PostClick(QPushButton& button)
{
    const QPointF at(button.width() / 2.0, button.height() / 2.0);
    // The event queue takes ownership and deletes the events, so they must come from new.
    QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonPress, at, button.mapToGlobal(at),
                                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonRelease, at, button.mapToGlobal(at),
                                                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}
