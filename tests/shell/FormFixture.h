#pragma once
// A main window wired to loopback ports, a fake screen and a recording error display, with a
// loopback socket standing in for the server; and the checks of the window's state that every
// test of the window uses.

#include "Clicks.h"
#include "StandInCapture.h"
#include "Datagrams.h"
#include "FrameView.h"
#include "LoopbackEnvironment.h"
#include "LoopbackPeer.h"
#include "ReferenceJpeg.h"
#include "Unit1.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

inline bool IsIdle(const TForm1& form)
{
    return form.btnStart->isEnabled() && !form.btnStop->isEnabled() && form.ComboBox1->isEnabled() &&
           !form.Timer1->isActive() && !form.IdUDPServer1.Active();
}

inline bool IsBusy(const TForm1& form, bool timerOn)
{
    return !form.btnStart->isEnabled() && form.btnStop->isEnabled() && !form.ComboBox1->isEnabled() &&
           form.Timer1->isActive() == timerOn && form.IdUDPServer1.Active();
}

// Every datagram the server receives within the time, while the window's events run; no more
// than enough once that many have come.
inline std::vector<std::vector<std::uint8_t>> ServerReceives(const LoopbackPeer& server,
                                                             std::chrono::milliseconds within,
                                                             std::size_t enough = SIZE_MAX)
{
    std::vector<std::vector<std::uint8_t>> all;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline && all.size() < enough) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (auto datagram = server.Receive(std::chrono::milliseconds(0)))
            all.push_back(std::move(*datagram));
    }
    return all;
}

// A one-chunk frame of a server: an 8x8 JPEG of one grey level, as Start, its chunk, Stop.
inline std::vector<std::vector<std::uint8_t>> GreyFrameRecords(int level = 128)
{
    const auto grey = static_cast<std::uint8_t>(level);
    const std::vector<std::uint8_t> bytes = SolidJpeg(8, 8, grey, grey, grey);
    EXPECT_LE(bytes.size(), static_cast<std::size_t>(ChunkSize));
    std::vector<std::vector<std::uint8_t>> records = ServerFrameDatagrams(bytes);
    records.erase(records.begin()); // one Start, one Stop: the least a server sends
    records.pop_back();
    return records;
}

// A one-chunk grey frame from the peer.
inline void SendGreyFrame(const LoopbackPeer& from, std::uint16_t port)
{
    for (const auto& record : GreyFrameRecords())
        from.SendTo(port, record.data(), record.size());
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
    std::shared_ptr<Sleeper> sleeper = std::make_shared<NoPause>();

    void SetUp() override
    {
        TForm1Environment environment = LoopbackEnvironment(localPort, server.Port(), errors, sleeper);
        environment.tickInterval = std::chrono::hours(24); // ticks come from Tick()
        environment.capture = std::make_shared<StandInCapture>([this](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
            ++captures;
            if (!screenHasPicture)
                return false;
            stream = screenFrame;
            return true;
        }, [this] { ++captureEnds; });
        form = std::make_unique<TForm1>(nullptr, std::move(environment));
    }

    void Click(QPushButton* button) { ClickAndSettle(*form, button); }
    // One tick of Timer1, as the timer gives it while it runs.
    void Tick()
    {
        if (form->Timer1->isActive())
            QMetaObject::invokeMethod(form->Timer1, "timeout");
    }
    void Settle() { AwaitHandlersEnded(*form); }

    void ChooseMode(int index) { form->ComboBox1->setCurrentIndex(index); }

    std::vector<std::vector<std::uint8_t>> ServerReceives(std::chrono::milliseconds within, std::size_t enough = SIZE_MAX)
    {
        return ::ServerReceives(server, within, enough);
    }
    bool IsIdle() const { return ::IsIdle(*form); }
    QColor CentreOfPicture() const { return form->Image1->grab().toImage().pixelColor(400, 300); }
    bool IsBusy(bool timerOn) const { return ::IsBusy(*form, timerOn); }
};
