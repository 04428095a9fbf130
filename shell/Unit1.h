#pragma once
// The main window: host field, mode list, Start and Stop, the picture area, the timer that
// drives sending and the UDP endpoint. It is where the sending and viewing halves are wired up.
//
// Its handlers run in order, but the window posts them to the sending direction
// (SendingDirection), whose thread sends every datagram: a frame's pauses and the host lookups
// never hold the window, and each handler's later steps still follow its sends. The controls
// show at once the state the handlers queued will leave, so a click that a queued handler would
// refuse (Start after Start, the mode list after Start) cannot come.

#include "ErrorDisplay.h"
#include "FrameReassembly.h"
#include "HostAddress.h"
#include "HostLookup.h"
#include "Packets.h"
#include "SendingDirection.h"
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
    std::uint16_t localPort = LocalPort;
    std::chrono::milliseconds tickInterval{1000}; // Timer1's; tests tick by hand instead
    std::uint16_t serverPort = ServerPort;
    NameLookup lookup = LookUpHostName;
    std::shared_ptr<CaptureSource> capture; // default: the screen of this session (X11 or the portal)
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

protected:
    // No tick starts once the window is closed; what was clicked before still runs (~TForm1).
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct SendingProbe; // the tests' one look inside

    // Shows a failure that escaped a handler.
    void ShowFailure(std::exception_ptr failure);
    // Runs a click; what escapes it goes to the error display.
    void Guarded(const std::function<void()>& click);
    void RunClick(std::vector<HandlerSequence::Step> steps);
    // The controls of a transfer under way, or of the idle window.
    void ShowControls(bool transferring);

    TForm1Environment environment_;
    ServerLink link_;
    FrameReassembly reassembly_;
    // Clicks accepted so far, and whether the latest Start's activation went through (a Stop
    // clicked before it ran is withdrawn when it did not: that Stop could not have been clicked).
    int acceptedClicks_ = 0;
    std::shared_ptr<bool> latestStartActivated_;
    SendingDirection sending_; // finished first at destruction: it sends through the endpoint
    std::unique_ptr<QSocketNotifier> transmissionNotifier_; // watches the sending direction's transmission
    std::unique_ptr<QSocketNotifier> receiveNotifier_; // first to go: it watches the endpoint
};
