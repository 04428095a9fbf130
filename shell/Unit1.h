#pragma once
// The main window: host field, mode list, Start and Stop, the picture area, the timer that
// drives sending and the UDP endpoint. It is where the sending and viewing halves are wired up.
//
// Its handlers run in order on the window's thread, but every datagram they send leaves through
// the paced transmission's thread (HandlerSequence): a frame's pauses and the host lookups never
// hold the window, and each handler's later steps still follow its sends.

#include "CaptureBitmap.h"
#include "ErrorDisplay.h"
#include "FrameReassembly.h"
#include "HandlerSequence.h"
#include "HostAddress.h"
#include "HostLookup.h"
#include "LatestValue.h"
#include "Packets.h"
#include "PacedTransmission.h"
#include "ServerLink.h"
#include "Sleeper.h"
#include "UdpEndpoint.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QSocketNotifier;
class QTimer;
class TImage;
namespace Ui {
class TForm1;
}

// The mode ComboBox1 shows; any other item index is no mode.
enum TTransferMode { tmClientToServer = 0, tmServerToClient = 1 };

// What tests put in place of the real machine; the program uses the defaults.
struct TForm1Environment {
    // True when a frame is in stream; false when the screen has none to give yet.
    using CaptureFrameFunction = std::function<bool(CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream)>;

    std::uint16_t localPort = LocalPort;
    std::chrono::milliseconds tickInterval{1000}; // Timer1's; tests tick by hand instead
    std::uint16_t serverPort = ServerPort;
    NameLookup lookup = LookUpHostName;
    CaptureFrameFunction captureFrame;   // default: the screen of this session (X11 or the portal)
    std::function<void()> endCapture;    // Stop lets the screen go; default: with captureFrame's
    std::shared_ptr<Sleeper> sleeper;    // default: PreciseSleeper; pauses on the sending thread
    std::shared_ptr<ErrorDisplay> errorDisplay; // default: message boxes
    // Told the bytes of every frame the picture area puts on show; default: nobody.
    std::function<void(std::span<const std::uint8_t> frame)> frameShown;
};

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* owner = nullptr, TForm1Environment environment = {});
    ~TForm1() override;

private:
    std::unique_ptr<Ui::TForm1> form_; // the form resource: owns nothing, the widgets are children

public:
    QPushButton* const btnStop;
    QPushButton* const btnStart;
    QLineEdit* const Edit1;
    QComboBox* const ComboBox1;
    QTimer* const Timer1;
    QFrame* const Panel1;
    TImage* const Image1;
    UdpEndpoint IdUDPServer1;

    void btnStartClick();
    void btnStopClick();
    void Timer1Timer();
    void IdUDPServer1UDPRead(const Datagram& datagram);

    ErrorDisplay& Errors() { return *environment_.errorDisplay; }
    // True while a handler's steps are under way or waiting: a frame, or a click's sends.
    bool HandlersUnderWay() const noexcept { return handlers_.Busy(); }
    // The server address the latest send resolved; none before the first send.
    std::optional<std::uint32_t> ServerAddress() const { return link_.ServerAddress(); }

private:
    // Runs on the sending thread: the host text as the user left it last.
    void SendToServer(const void* record, std::size_t length);
    // The records of one frame of the screen; none while the screen has no picture yet.
    PacedRecords CaptureAndPace();
    // Shows a failure that escaped a handler.
    void ShowFailure(std::exception_ptr failure);
    // Runs a click; what escapes it goes to the error display.
    void Guarded(const std::function<void()>& click);
    void OnTimerDue();
    void OnHandlersIdle();
    void RunClick(std::vector<HandlerSequence::Step> steps);

    TForm1Environment environment_;
    LatestValue<std::string> hostText_; // Edit1's text, for the sending thread
    ServerLink link_;
    FrameReassembly reassembly_;
    std::vector<std::uint8_t> frameStream_; // capacity kept from tick to tick
    std::unique_ptr<PacedTransmission> transmission_; // ended first at destruction: it sends through the endpoint
    HandlerSequence handlers_;
    bool tickPending_ = false; // a tick came due while a handler ran: at most one waits
    std::unique_ptr<QSocketNotifier> transmissionNotifier_; // watches the handlers' transmission
    std::unique_ptr<QSocketNotifier> receiveNotifier_; // first to go: it watches the endpoint
};
