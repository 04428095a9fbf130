#pragma once
// A main window wired to loopback ports, a fake screen and a recording error display, with a
// loopback socket standing in for the server.

#include "FrameView.h"
#include "LoopbackPeer.h"
#include "Unit1.h"
#include "net/SocketError.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Shows nothing; remembers every message it was asked to show.
class RecordingErrorDisplay final : public ErrorDisplay {
public:
    std::vector<std::string> shown;
    std::function<void()> whileOpen; // runs as if the box were open

protected:
    void ShowModal(const std::string& text) override
    {
        shown.push_back(text);
        if (whileOpen)
            whileOpen();
    }
};

struct NoPause final : Sleeper {
    void Sleep(std::chrono::microseconds) override {}
};

// Names are never looked up for real here: every name is unknown.
inline std::uint32_t NoNames(const std::string&)
{
    throw ESocketError(HostNotFoundCode, "Host not found.");
}

inline std::vector<std::uint8_t> ControlRecord(std::string_view command, std::int32_t count = 0,
                                               std::int32_t size = 0)
{
    const ControlBytes record = BuildControlPacket(command, count, size);
    return {record.begin(), record.end()};
}

class FormTest : public testing::Test {
protected:
    LoopbackPeer server{"127.0.0.1"};
    std::uint16_t localPort = FreeUdpPort();
    std::shared_ptr<RecordingErrorDisplay> errors = std::make_shared<RecordingErrorDisplay>();
    std::vector<std::uint8_t> screenFrame = std::vector<std::uint8_t>(5000, 0x42);
    int captures = 0;
    bool screenHasPicture = true;  // false: the screen has nothing to give yet
    int captureEnds = 0;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        TForm1Environment environment;
        environment.localPort = localPort;
        environment.serverPort = server.Port();
        environment.lookup = NoNames;
        environment.sleeper = std::make_shared<NoPause>();
        environment.errorDisplay = errors;
        environment.captureFrame = [this](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
            ++captures;
            if (!screenHasPicture)
                return false;
            stream = screenFrame;
            return true;
        };
        environment.endCapture = [this] { ++captureEnds; };
        form = std::make_unique<TForm1>(nullptr, std::move(environment));
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    void ChooseMode(int index) { form->ComboBox1->setCurrentIndex(index); }

    // Every datagram the server receives within the time.
    std::vector<std::vector<std::uint8_t>> ServerReceives(std::chrono::milliseconds within)
    {
        std::vector<std::vector<std::uint8_t>> all;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            while (auto datagram = server.Receive(std::chrono::milliseconds(0)))
                all.push_back(std::move(*datagram));
        }
        return all;
    }

    bool IsIdle() const
    {
        return form->btnStart->isEnabled() && !form->btnStop->isEnabled() &&
               form->ComboBox1->isEnabled() && !form->Timer1->isActive() &&
               !form->IdUDPServer1.Active();
    }
    bool IsBusy(bool timerOn) const
    {
        return !form->btnStart->isEnabled() && form->btnStop->isEnabled() &&
               !form->ComboBox1->isEnabled() && form->Timer1->isActive() == timerOn &&
               form->IdUDPServer1.Active();
    }
};
