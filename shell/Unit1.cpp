#include "Unit1.h"

#include "CaptureFrame.h"
#include "FrameView.h"
#include "SendFrame.h"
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
      link_(IdUDPServer1, [this] { return Edit1->text().toStdString(); }, environment_.lookup,
            environment_.serverPort),
      reassembly_([this](std::span<const std::uint8_t> FrameStream) {
          Image1->ShowFrame(FrameStream);
          if (environment_.frameShown)
              environment_.frameShown(FrameStream);
      }),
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
    Image1->SetErrorReporter([this](const std::exception& error) { environment_.errorDisplay->ShowError(error.what()); });

    Image1->SetUpView();
    Timer1->setInterval(1000);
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
    IdUDPServer1.SetActive(false);
}

void TForm1::btnStartClick()
{
    const int mode = ComboBox1->currentIndex();
    if (mode != tmClientToServer && mode != tmServerToClient)
        return;
    IdUDPServer1.SetDefaultPort(environment_.localPort);
    IdUDPServer1.SetActive(true);
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    ComboBox1->setEnabled(false);
    if (mode == tmClientToServer)
        Timer1->start(); // the first frame leaves with the first tick, one interval later
    else
        SendControlTwice(Command::ServerToClientStart);
}

void TForm1::btnStopClick()
{
    const int mode = ComboBox1->currentIndex();
    if (mode == tmClientToServer) {
        Timer1->stop(); // before anything else: no tick may run after Stop
        // Before the sends, which may fail: a screen granted until Stop is let go whatever comes.
        if (environment_.endCapture)
            environment_.endCapture();
        btnStart->setEnabled(true);
        btnStop->setEnabled(false);
        ComboBox1->setEnabled(true);
        SendControlTwice(Command::ClientToServerClean);
        IdUDPServer1.SetActive(false);
    } else if (mode == tmServerToClient) {
        btnStart->setEnabled(true);
        btnStop->setEnabled(false);
        ComboBox1->setEnabled(true);
        SendControlTwice(Command::ServerToClientStop);
        Image1->ClearView();
        IdUDPServer1.SetActive(false);
    }
}

void TForm1::Timer1Timer()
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
        return;
    SendFrame(frameStream_, [this](const void* record, std::size_t length) { SendToServer(record, length); },
              *environment_.sleeper);
}

void TForm1::IdUDPServer1UDPRead(const Datagram& datagram)
{
    HandleServerDatagram(datagram.Bytes, datagram.SourceAddress, link_.ServerAddress(), reassembly_);
}

void TForm1::SendToServer(const void* record, std::size_t length)
{
    link_.SendToServer(record, length);
}

void TForm1::SendControlTwice(std::string_view command)
{
    const ControlBytes record = BuildControlPacket(command);
    SendToServer(record.data(), record.size());
    SendToServer(record.data(), record.size());
}

void TForm1::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        environment_.errorDisplay->ShowError(error.what());
    } catch (...) {
        environment_.errorDisplay->ShowError("");
    }
}

void TForm1::OnTimerDue()
{
    // While an error box is open no tick runs; the timer goes on and ticks resume once it is
    // closed, so a host that cannot be resolved does not stack up boxes.
    if (environment_.errorDisplay->Showing())
        return;
    Guarded([this] { Timer1Timer(); });
}
