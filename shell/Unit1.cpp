#include "Unit1.h"

#include "FrameView.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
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
      link_(IdUDPServer1, environment_.lookup, environment_.serverPort),
      reassembly_([this](std::span<const std::uint8_t> FrameStream) {
          Image1->ShowFrame(FrameStream);
          if (environment_.frameShown)
              environment_.frameShown(FrameStream);
      }),
      sending_({.route = link_,
                .sleeper = environment_.sleeper,
                .capture = environment_.capture,
                .hostText = [this] { return Edit1->text().toStdString(); },
                .boxOpen = [this] { return environment_.errorDisplay->Showing(); },
                .report = [this](std::exception_ptr failure) { ShowFailure(failure); }}),
      transmissionNotifier_(std::make_unique<QSocketNotifier>(sending_.TransmissionEndDescriptor(),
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
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(receiveNotifier_.get(), &QSocketNotifier::activated, this,
            [this] { IdUDPServer1.DeliverPending(DatagramsPerTurn); });
    connect(transmissionNotifier_.get(), &QSocketNotifier::activated, this, [this] { sending_.TakeTransmissionEnd(); });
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
    // The window is gone already. The frame under way still leaves whole, then the handlers of
    // the clicks made before the close run with their records (Stop's own); no tick starts.
    sending_.Finish();
    IdUDPServer1.SetActive(false);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    Timer1->stop();
    sending_.Close();
    QWidget::closeEvent(event);
}

void TForm1::ShowControls(bool transferring)
{
    // The button that becomes usable first: Qt hands the focus of a control it disables to the
    // next one in the tab order, so Start's focus passes to Stop and not round to the host
    // field, whose caret would blink (and repaint) all through a transfer.
    QPushButton* usable = transferring ? btnStop : btnStart;
    QPushButton* unusable = transferring ? btnStart : btnStop;
    usable->setEnabled(true);
    unusable->setEnabled(false);
    ComboBox1->setEnabled(!transferring);
}

void TForm1::btnStartClick()
{
    const int mode = ComboBox1->currentIndex();
    if (mode != tmClientToServer && mode != tmServerToClient)
        return;
    const int click = ++acceptedClicks_;
    // At once, what the handler leaves when it runs: no second Start and no other mode can be
    // clicked while it waits its turn.
    ShowControls(true);
    const auto activated = std::make_shared<bool>(false);
    latestStartActivated_ = activated;
    std::vector<HandlerSequence::Step> steps{HandlerSequence::Do([this, mode, click, activated] {
        IdUDPServer1.SetDefaultPort(environment_.localPort);
        try {
            IdUDPServer1.SetActive(true);
        } catch (...) {
            // The window stays idle, and a Stop clicked meanwhile is withdrawn with it: unless a
            // later Start waits, the controls show idle again.
            if (acceptedClicks_ <= click + 1)
                ShowControls(false);
            throw;
        }
        *activated = true;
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
    ++acceptedClicks_;
    // At once, whatever is under way: no tick starts after Stop, and the controls show idle. The
    // rest follows the handlers under way and queued; a frame is never cut short.
    if (mode == tmClientToServer) {
        Timer1->stop();
        sending_.Stop();
    }
    ShowControls(false);
    const std::shared_ptr<bool> activated = latestStartActivated_;
    std::vector<HandlerSequence::Step> steps{
        HandlerSequence::OnlyIf([activated] { return activated == nullptr || *activated; })};
    const auto deactivate = HandlerSequence::Do([this] { IdUDPServer1.SetActive(false); });
    if (mode == tmClientToServer) {
        // Again at its turn: a Start clicked before this Stop may have started the timer since.
        steps.push_back(HandlerSequence::Do([this] { Timer1->stop(); }));
        steps.push_back(HandlerSequence::Send([] { return ControlRecordTwice(Command::ClientToServerClean); }));
        steps.push_back(deactivate);
    } else {
        steps.push_back(HandlerSequence::Send([] { return ControlRecordTwice(Command::ServerToClientStop); }));
        steps.push_back(HandlerSequence::Do([this] { Image1->ClearView(); }));
        steps.push_back(deactivate);
    }
    RunClick(std::move(steps));
}

void TForm1::RunClick(std::vector<HandlerSequence::Step> steps)
{
    // A click runs to its end before a received datagram is handled, its sends included: what
    // arrives meanwhile is judged by the server address the click's sends leave, and of what its
    // deactivation finds queued only the datagram already handed over is handled, after its
    // ClearView.
    steps.insert(steps.begin(), HandlerSequence::Do([this] { receiveNotifier_->setEnabled(false); }));
    sending_.Post(std::move(steps), [this] { receiveNotifier_->setEnabled(true); });
}

void TForm1::Timer1Timer()
{
    sending_.TickDue();
}

void TForm1::IdUDPServer1UDPRead(const Datagram& datagram)
{
    HandleServerDatagram(datagram.Bytes, datagram.SourceAddress, link_.ServerAddress(), reassembly_);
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
