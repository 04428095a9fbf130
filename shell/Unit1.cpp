#include "Unit1.h"

#include "CaptureFrame.h"
#include "FrameView.h"
#include "ui_Unit1.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// The application icon, 32x32 in 16 colours. Read straight from its XPM data: going through an
// image reader would load every image-format plugin at start-up.
#include "icons/client.xpm"

// Datagrams handed over per turn of the event loop, so that a flood cannot starve clicks,
// ticks and painting.
constexpr std::size_t DatagramsPerTurn = 64;

Ui::TForm1* LoadForm(QWidget* window)
{
    auto* form = new Ui::TForm1;
    form->setupUi(window);
    return form;
}

TForm1Environment WithDefaults(TForm1Environment environment)
{
    if (!environment.captureFrame) {
        // Opened at the first tick, so a missing display is reported there, not at start-up.
        auto capture = std::make_shared<FrameCapture>();
        environment.captureFrame = [capture](CaptureBitmap& bitmap, std::vector<std::uint8_t>& stream) {
            return capture->CaptureFrame(bitmap, stream);
        };
        environment.endCapture = [capture] { capture->EndCapture(); };
    }
    if (!environment.sleeper)
        environment.sleeper = std::make_shared<PreciseSleeper>();
    if (!environment.errorDisplay)
        environment.errorDisplay = std::make_shared<MessageBoxErrorDisplay>();
    return environment;
}

} // namespace

TForm1::TForm1(QWidget* owner, TForm1Environment environment)
    : QWidget(owner), form_(LoadForm(this)), btnStop(form_->btnStop), btnStart(form_->btnStart),
      Edit1(form_->Edit1), ComboBox1(form_->ComboBox1), Timer1(new QTimer(this)),
      Panel1(form_->Panel1), Image1(form_->Image1),
      IdUDPServer1([this](const Datagram& datagram) { IdUDPServer1UDPRead(datagram); }),
      environment_(WithDefaults(std::move(environment))),
      link_(IdUDPServer1, [this] { return hostText_.Read(); }, environment_.lookup, environment_.serverPort),
      reassembly_([this](std::span<const std::uint8_t> FrameStream) {
          Image1->ShowFrame(FrameStream);
          if (environment_.frameShown)
              environment_.frameShown(FrameStream);
      }),
      transmission_(std::make_unique<PacedTransmission>(
          [this](const void* record, std::size_t length) { SendToServer(record, length); }, environment_.sleeper)),
      handlers_(*transmission_, [this](std::exception_ptr failure) { ShowFailure(failure); },
                [this] { OnHandlersIdle(); }),
      transmissionNotifier_(std::make_unique<QSocketNotifier>(handlers_.TransmissionEndDescriptor(),
                                                              QSocketNotifier::Read)),
      receiveNotifier_(std::make_unique<QSocketNotifier>(IdUDPServer1.PendingDescriptor(),
                                                         QSocketNotifier::Read))
{
    // What the form resource cannot say: the pixel height of the font, the fixed frame and
    // its buttons.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(825, 665);
    setWindowIcon(QIcon(QPixmap(client_xpm)));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    connect(btnStart, &QPushButton::clicked, this, [this] { Guarded([this] { btnStartClick(); }); });
    connect(btnStop, &QPushButton::clicked, this, [this] { Guarded([this] { btnStopClick(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { OnTimerDue(); });
    connect(receiveNotifier_.get(), &QSocketNotifier::activated, this,
            [this] { IdUDPServer1.DeliverPending(DatagramsPerTurn); });
    connect(transmissionNotifier_.get(), &QSocketNotifier::activated, this, [this] { handlers_.TakeTransmissionEnd(); });
    // Every send reads the host text anew, on the sending thread: it reads the copy kept here.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) { hostText_.Publish(text.toStdString()); });
    Image1->SetErrorReporter([this](const std::exception& error) { environment_.errorDisplay->ShowError(error.what()); });

    Image1->SetUpView();
    Timer1->setInterval(environment_.tickInterval);
    // A coarse timer lets tick starts wander by up to 5 %; sending wants them a second apart.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->stop();
    Edit1->setText(QStringLiteral("Server IP Address"));
    ComboBox1->addItem(QStringLiteral("Client To Server"));
    ComboBox1->addItem(QStringLiteral("Server To Client"));
    ComboBox1->setCurrentIndex(0);
    btnStop->setEnabled(false);
    Edit1->setFocus();
    // The host field opens with its text selected, so typing an address replaces the prompt.
    // Focus from the keyboard selects it again: QLineEdit does that itself.
    Edit1->selectAll();
}

TForm1::~TForm1()
{
    Timer1->stop();
    // The window is gone already; a frame under way still leaves whole, and nothing after it:
    // the handlers still waiting are never run.
    transmission_.reset();
    IdUDPServer1.SetActive(false);
}

void TForm1::btnStartClick()
{
    const int mode = ComboBox1->currentIndex();
    if (mode != tmClientToServer && mode != tmServerToClient)
        return;
    std::vector<HandlerSequence::Step> steps{HandlerSequence::Do([this, mode] {
        IdUDPServer1.SetDefaultPort(environment_.localPort);
        IdUDPServer1.SetActive(true);
        btnStart->setEnabled(false);
        btnStop->setEnabled(true);
        ComboBox1->setEnabled(false);
        if (mode == tmClientToServer)
            Timer1->start(); // the first frame leaves with the first tick, one interval later
    })};
    if (mode == tmServerToClient)
        steps.push_back(HandlerSequence::Send([] { return ControlRecordTwice(Command::ServerToClientStart); }));
    RunClick(std::move(steps));
}

void TForm1::btnStopClick()
{
    const int mode = ComboBox1->currentIndex();
    if (mode != tmClientToServer && mode != tmServerToClient)
        return;
    // At once, whatever is under way: no tick starts after Stop, and Stop is not clicked twice.
    // The rest follows the frame under way, which is never cut short.
    if (mode == tmClientToServer) {
        Timer1->stop();
        tickPending_ = false;
        // Before the sends, which may fail: a screen granted until Stop is let go whatever comes.
        if (environment_.endCapture)
            environment_.endCapture();
    }
    btnStop->setEnabled(false);
    const auto enableIdleControls = [this] {
        btnStart->setEnabled(true);
        btnStop->setEnabled(false);
        ComboBox1->setEnabled(true);
    };
    const auto deactivate = [this] { IdUDPServer1.SetActive(false); };
    if (mode == tmClientToServer) {
        RunClick({HandlerSequence::Do(enableIdleControls),
                  HandlerSequence::Send([] { return ControlRecordTwice(Command::ClientToServerClean); }),
                  HandlerSequence::Do(deactivate)});
    } else {
        RunClick({HandlerSequence::Do(enableIdleControls),
                  HandlerSequence::Send([] { return ControlRecordTwice(Command::ServerToClientStop); }),
                  HandlerSequence::Do([this] { Image1->ClearView(); }), HandlerSequence::Do(deactivate)});
    }
}

void TForm1::RunClick(std::vector<HandlerSequence::Step> steps)
{
    // A click runs to its end before a received datagram is handled, its sends included: what
    // arrives meanwhile is judged by the server address the click's sends leave, and what its
    // deactivation finds queued is handled after its ClearView.
    steps.insert(steps.begin(), HandlerSequence::Do([this] { receiveNotifier_->setEnabled(false); }));
    handlers_.Run(std::move(steps), [this] { receiveNotifier_->setEnabled(true); });
}

void TForm1::Timer1Timer()
{
    handlers_.Run({HandlerSequence::Send([this] { return CaptureAndPace(); })});
}

PacedRecords TForm1::CaptureAndPace()
{
    CaptureBitmap bitmap;
    // The stream is emptied on every path; its capacity stays for the next tick.
    struct EmptyAtEnd {
        std::vector<std::uint8_t>& stream;
        ~EmptyAtEnd() { stream.clear(); }
    } emptyAtEnd{frameStream_};
    frameStream_.clear();
    // Nothing is sent, and nothing raised, while the screen has no picture yet (a desktop still
    // asking the user, a stream whose first frame has not come).
    if (!environment_.captureFrame(bitmap, frameStream_))
        return {};
    return PacedFrameRecords(frameStream_, ClientToServerFrame);
}

void TForm1::IdUDPServer1UDPRead(const Datagram& datagram)
{
    HandleServerDatagram(datagram.Bytes, datagram.SourceAddress, link_.ServerAddress(), reassembly_);
}

void TForm1::SendToServer(const void* record, std::size_t length)
{
    link_.SendToServer(record, length);
}

void TForm1::ShowFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        environment_.errorDisplay->ShowError(error.what());
    } catch (...) {
        environment_.errorDisplay->ShowError("");
    }
}

void TForm1::Guarded(const std::function<void()>& click)
{
    try {
        click();
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

void TForm1::OnTimerDue()
{
    // While an error box is open no tick runs; the timer goes on and ticks resume once it is
    // closed, so a host that cannot be resolved does not stack up boxes.
    if (environment_.errorDisplay->Showing())
        return;
    // A frame still under way: this tick starts as soon as it has left. Ticks missed meanwhile
    // are not made up.
    if (handlers_.Busy()) {
        tickPending_ = true;
        return;
    }
    Timer1Timer();
}

void TForm1::OnHandlersIdle()
{
    if (!tickPending_)
        return;
    tickPending_ = false;
    if (Timer1->isActive() && !environment_.errorDisplay->Showing())
        Timer1Timer();
}
