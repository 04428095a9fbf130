#include "FormFixture.h"
#include "SendingProbe.h"
#include "HeldPauses.h"

#include <QAccessible>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QMessageBox>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <thread>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

TEST_F(FormTest, OpensIdleWithTheLayoutOfTheFormResource)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Client"));
    EXPECT_EQ(form->size(), QSize(825, 665));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    const struct {
        QWidget* control;
        QRect geometry;
    } layout[] = {
        {form->btnStop, {712, 624, 105, 33}}, {form->btnStart, {592, 624, 105, 33}},
        {form->Edit1, {280, 632, 137, 21}},   {form->ComboBox1, {432, 632, 145, 21}},
        {form->Panel1, {8, 8, 809, 609}},     {form->Image1, {4, 4, 800, 600}},
    };
    for (const auto& entry : layout)
        EXPECT_EQ(entry.control->geometry(), entry.geometry) << entry.control->objectName().toStdString();
    EXPECT_EQ(form->Image1->parentWidget(), form->Panel1);
    EXPECT_EQ(form->btnStart->text(), QStringLiteral("Start"));
    EXPECT_EQ(form->btnStop->text(), QStringLiteral("Stop"));
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));

    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Server IP Address"));
    ASSERT_EQ(form->ComboBox1->count(), 2);
    EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("Client To Server"));
    EXPECT_EQ(form->ComboBox1->itemText(1), QStringLiteral("Server To Client"));
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    EXPECT_FALSE(form->ComboBox1->isEditable());
    EXPECT_EQ(TForm1().Timer1->interval(), 1000); // the fixture's window ticks by hand
    EXPECT_EQ(form->Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(IsIdle());
    EXPECT_EQ(form->IdUDPServer1.DefaultPort(), 0);

    // A second copy could bind the port: nothing is bound at start.
    LoopbackPeer secondCopy("0.0.0.0", localPort);
}

TEST_F(FormTest, FocusStartsInTheHostFieldAndTabRunsInTheFormOrder)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->ComboBox1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->btnStart);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // btnStop is disabled: skipped
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
}

// A transfer started by mouse or key leaves the focus on Stop, so the host field's caret does not
// blink through it and Space ends it; Stop hands it on in the tab order, skipping nothing usable.
TEST_F(FormTest, StartHandsTheFocusToStopAndStopHandsItOnInTheTabOrder)
{
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmServerToClient);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    Click(form->btnStart);
    ASSERT_TRUE(IsBusy(false));
    EXPECT_EQ(QApplication::focusWidget(), form->btnStop);

    QTest::keyClick(form->btnStop, Qt::Key_Space);
    AwaitHandlersEnded(*form);
    ASSERT_TRUE(IsIdle());
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->btnStart);
    QTest::keyClick(form->btnStart, Qt::Key_Space);
    AwaitHandlersEnded(*form);
    EXPECT_TRUE(IsBusy(false));
    EXPECT_EQ(QApplication::focusWidget(), form->btnStop);
}

TEST_F(FormTest, TypingReplacesTheHostTextAtOpeningAndAfterTabbingBack)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->Edit1->selectedText(), QStringLiteral("Server IP Address"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("127.0.0.1"));

    for (int i = 0; i < 3; ++i) // once round the tab order, back into the host field
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->Edit1);
    QTest::keyClicks(form->Edit1, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("127.0.0.2"));
}

TEST_F(FormTest, EveryControlTellsAScreenReaderWhatItIs)
{
    // On Linux Qt names a drop-down list by the item it shows; its description says what it is.
    const struct {
        QWidget* control;
        const char* name;
        const char* descriptionStart;
    } controls[] = {
        {form->Edit1, "Server address", "Host name"},
        {form->ComboBox1, "Client To Server", "Transfer mode"},
        {form->btnStart, "Start", "Begins"},
        {form->btnStop, "Stop", "Ends"},
        {form->Image1, "Server's screen", "The latest complete frame"},
    };
    for (const auto& entry : controls) {
        SCOPED_TRACE(entry.control->objectName().toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(entry.control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), entry.name);
        EXPECT_TRUE(accessible->text(QAccessible::Description).startsWith(QLatin1String(entry.descriptionStart)))
            << accessible->text(QAccessible::Description).toStdString();
    }
}

TEST_F(FormTest, PictureAreaIsWhiteAfterConstruction)
{
    const QImage area = form->Image1->grab().toImage();
    ASSERT_EQ(area.size(), QSize(800, 600));
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 299), QPoint(799, 599)})
        EXPECT_EQ(area.pixelColor(p), QColor(Qt::white));
}

TEST_F(FormTest, ClientToServerSendsNothingAtStartThenAFramePerTickAndCleanAtStop)
{
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmClientToServer);
    Click(form->btnStart);
    EXPECT_TRUE(IsBusy(true));
    EXPECT_TRUE(ServerReceives(100ms).empty()); // the first frame leaves with the first tick

    for (int tick = 0; tick < 2; ++tick) {
        Tick();
        const auto frame = ServerReceives(2000ms, 7);
        ASSERT_EQ(frame.size(), 7u); // Start, Start, 3 chunks, Stop, Stop
        EXPECT_EQ(frame[0], ControlRecord(Command::ClientToServerStart, 3, 5000));
        EXPECT_EQ(frame[6], ControlRecord(Command::ClientToServerStop, 3, 5000));
    }
    EXPECT_EQ(captures, 2);

    Click(form->btnStop);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(IsIdle());
    const int capturesAtStop = captures;
    Tick();
    const auto tail = ServerReceives(300ms);
    ASSERT_EQ(tail.size(), 2u) << "no tick after Stop";
    EXPECT_EQ(tail[0], ControlRecord(Command::ClientToServerClean));
    EXPECT_EQ(tail[1], tail[0]);
    EXPECT_EQ(captures, capturesAtStop);
    EXPECT_TRUE(errors->shown.empty());
}

TEST_F(FormTest, TicksSendNothingAndRaiseNothingUntilTheScreenHasAPictureAndStopLetsTheScreenGo)
{
    screenHasPicture = false;
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmClientToServer);
    Click(form->btnStart);
    Tick();
    Tick();
    EXPECT_TRUE(ServerReceives(200ms).empty());
    EXPECT_EQ(captures, 2);
    EXPECT_TRUE(errors->shown.empty());
    EXPECT_TRUE(IsBusy(true));

    screenHasPicture = true;
    Tick();
    const auto frame = ServerReceives(2000ms, 7);
    ASSERT_EQ(frame.size(), 7u);
    EXPECT_EQ(frame[0], ControlRecord(Command::ClientToServerStart, 3, 5000));

    // Let go before the Clean records, whose send fails here.
    EXPECT_EQ(captureEnds, 0);
    form->Edit1->setText(QStringLiteral("nowhere"));
    Click(form->btnStop);
    EXPECT_EQ(captureEnds, 1);
    EXPECT_EQ(errors->shown.size(), 1u);
    EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(FormTest, ServerToClientRequestsFramesShowsThemAndWhitensAtStop)
{
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmServerToClient);
    Click(form->btnStart);
    EXPECT_TRUE(IsBusy(false));
    const auto requests = ServerReceives(200ms);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], ControlRecord(Command::ServerToClientStart));
    EXPECT_EQ(requests[1], requests[0]);

    // The server answers with a one-chunk frame: a grey 8x8 JPEG.
    SendGreyFrame(server, localPort);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CentreOfPicture() != QColor(Qt::white); }, 2000));
    EXPECT_NEAR(CentreOfPicture().red(), 128, 3);

    Click(form->btnStop);
    EXPECT_TRUE(IsIdle());
    const auto stops = ServerReceives(200ms);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0], ControlRecord(Command::ServerToClientStop));
    EXPECT_EQ(CentreOfPicture(), QColor(Qt::white));
}

// A frame whose last datagram the endpoint had already taken in when Stop was clicked is handled
// while the endpoint closes, after the area was whitened, and stays on show; what was queued
// behind that datagram is dropped with the socket.
TEST_F(FormTest, TheDatagramHandedOverWhenStopIsClickedIsHandledAfterTheAreaIsWhitenedAndNoMore)
{
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmServerToClient);
    Click(form->btnStart);
    ASSERT_EQ(ServerReceives(200ms, 2).size(), 2u);
    const auto grey = GreyFrameRecords(128);
    for (std::size_t i = 0; i < 2; ++i) // Start and the chunk are handled
        server.SendTo(localPort, grey[i].data(), grey[i].size());
    ASSERT_TRUE(AwaitSocketDrained(localPort));
    // Handled by the window before the rest comes: nothing waits for it to hand over.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        pollfd waiting{form->IdUDPServer1.PendingDescriptor(), POLLIN, 0};
        return poll(&waiting, 1, 0) == 0;
    }));
    std::vector<std::vector<std::uint8_t>> queued{grey[2]}; // the Stop that completes it, then a dark frame
    for (const auto& record : GreyFrameRecords(16))
        queued.push_back(record);
    for (const auto& record : queued)
        server.SendTo(localPort, record.data(), record.size());
    ASSERT_TRUE(AwaitSocketDrained(localPort)); // queued for the window, which has not run since
    form->btnStop->click();
    Settle();
    EXPECT_TRUE(IsIdle());
    EXPECT_NEAR(CentreOfPicture().red(), 128, 3);
}

// The server's frame that comes while the host of Start is being looked up is handled once the
// lookup has made it the server address: the click's sends end before what came meanwhile is judged.
TEST_F(FormTest, AFrameThatComesDuringTheLookupOfStartIsShown)
{
    form.reset();
    int lookups = 0;
    TForm1Environment environment = LoopbackEnvironment(localPort, server.Port(), errors, sleeper);
    environment.lookup = [&](const std::string& name) -> std::uint32_t {
        if (name != "server.test")
            throw ESocketError(HostNotFoundCode, "Host not found.");
        if (++lookups == 1) { // the server is quicker than the name server
            SendGreyFrame(server, localPort);
            EXPECT_TRUE(AwaitSocketDrained(localPort));
        }
        return Ipv4("127.0.0.1");
    };
    form = std::make_unique<TForm1>(nullptr, std::move(environment));
    form->Edit1->setText(QStringLiteral("server.test"));
    ChooseMode(tmServerToClient);
    Click(form->btnStart);
    EXPECT_TRUE(QTest::qWaitFor([&] { return CentreOfPicture() != QColor(Qt::white); }, 2000));
    EXPECT_NEAR(CentreOfPicture().red(), 128, 3);
    Click(form->btnStop);
}

TEST_F(FormTest, AHostChangedDuringATransferAppliesFromTheNextDatagram)
{
    LoopbackPeer second("127.0.0.2", server.Port());
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmServerToClient);
    Click(form->btnStart);
    EXPECT_EQ(ServerReceives(200ms).size(), 2u);                    // the two Starts
    form->Edit1->setText(QStringLiteral("127.0.0.2"));
    Click(form->btnStop);
    EXPECT_EQ(*second.Receive(500ms), ControlRecord(Command::ServerToClientStop)); // and the Stops
    EXPECT_TRUE(second.Receive(500ms).has_value());
}

TEST_F(FormTest, StartWithThePortInUseStaysIdleAndShowsTheBindError)
{
    LoopbackPeer holder("0.0.0.0", localPort);
    for (int mode : {tmClientToServer, tmServerToClient}) {
        ChooseMode(mode);
        Click(form->btnStart);
        EXPECT_TRUE(IsIdle());
    }
    EXPECT_EQ(errors->shown, std::vector<std::string>(
                                 2, "Could not bind socket. Address and port are already in use."));
    EXPECT_TRUE(ServerReceives(100ms).empty());
}

TEST_F(FormTest, UnresolvableHostAtStartLeavesViewingAndStopStillWorks)
{
    ChooseMode(tmServerToClient); // "Server IP Address" is still in the host field
    Click(form->btnStart);
    EXPECT_TRUE(IsBusy(false));
    EXPECT_EQ(errors->shown, std::vector<std::string>{"Socket Error # 11001\r\nHost not found."});

    form->Edit1->setText(QStringLiteral("LOCALHOST"));
    Click(form->btnStop);
    EXPECT_TRUE(IsIdle());
    EXPECT_EQ(ServerReceives(200ms).size(), 2u);
}

TEST_F(FormTest, FailingSendAtStopLeavesIdleWithTheEndpointActiveAndALaterStartWorks)
{
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmServerToClient);
    Click(form->btnStart);
    form->Edit1->setText(QStringLiteral("nowhere"));
    Click(form->btnStop);
    EXPECT_TRUE(form->btnStart->isEnabled());
    EXPECT_FALSE(form->btnStop->isEnabled());
    EXPECT_TRUE(form->IdUDPServer1.Active());
    EXPECT_EQ(errors->shown.size(), 1u);

    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmClientToServer);
    Click(form->btnStart);
    EXPECT_TRUE(IsBusy(true));
    Click(form->btnStop);
    EXPECT_TRUE(IsIdle());
    EXPECT_EQ(errors->shown.size(), 1u);
}

TEST_F(FormTest, NoModeMeansNoEffect)
{
    form->ComboBox1->setCurrentIndex(-1);
    Click(form->btnStart);
    EXPECT_TRUE(IsIdle());
    EXPECT_TRUE(ServerReceives(100ms).empty());
}

TEST_F(FormTest, ClosingWhileTransferringSendsNothing)
{
    form->Edit1->setText(QStringLiteral("127.0.0.1"));
    ChooseMode(tmServerToClient);
    Click(form->btnStart);
    EXPECT_EQ(ServerReceives(200ms).size(), 2u);
    form.reset();
    EXPECT_TRUE(ServerReceives(200ms).empty());
    LoopbackPeer rebound("0.0.0.0", localPort); // the endpoint is closed
}

// A frame held on its way at its first pause (Start, Start have left), while the test looks at the
// window: what it shows meanwhile, and that its controls, timer and close reach the sending
// direction. In what order the direction then sends is its own tests' table (SendingDirectionTest).
class FrameOnItsWay : public FormTest {
protected:
    std::shared_ptr<HeldPauses> pauses = std::make_shared<HeldPauses>();

    void SetUp() override
    {
        sleeper = pauses;
        FormTest::SetUp();
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        ChooseMode(tmClientToServer);
        Click(form->btnStart);
        Tick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pauses->AwaitHeld(std::chrono::milliseconds(0)); }, 3000));
    }
    void TearDown() override
    {
        pauses->Release(); // whatever failed, the window's end must not wait on a held pause
        form.reset();
    }

    // Destroys the window while the frame's pause is held, the pause let go 100 ms later: returns
    // once what the close still sends has left.
    void DestroyWhilePauseHeld()
    {
        std::thread releaser([this] {
            std::this_thread::sleep_for(100ms);
            pauses->Release();
        });
        form.reset();
        releaser.join();
    }

    // The commands of what the server receives within the time, up to count.
    std::vector<std::string> CommandsSent(std::chrono::milliseconds within, std::size_t count = SIZE_MAX)
    {
        std::vector<std::string> commands;
        for (const auto& datagram : ServerReceives(within, count)) {
            // A chunk record's command lies where a control record's does.
            const auto record = ReadControlPacket(datagram);
            commands.push_back(record ? CommandOf(record->Command) : "a datagram too short for a record");
        }
        return commands;
    }
};

// What follows a frame's seven records: how the sending direction orders the rest is its own
// tests' table; here, which of the window's clicks put records there.
std::vector<std::string> AfterTheFrame(const std::vector<std::string>& commands)
{
    EXPECT_GE(commands.size(), 7u) << "the frame on its way did not leave";
    return {commands.begin() + std::min<std::ptrdiff_t>(7, std::ssize(commands)), commands.end()};
}

const std::vector<std::string> StopsRecords{"ClientToServer-Clean", "ClientToServer-Clean"};
const std::vector<std::string> StopAndStartsRecords{"ClientToServer-Clean", "ClientToServer-Clean",
                                                    "ServerToClient-Start", "ServerToClient-Start"};

// The window's thread is not held by the frame's pauses, and the host field is what the next
// frame's sends read.
TEST_F(FrameOnItsWay, TheWindowGoesOnMeanwhileAndTheHostTypedIsWhereTheNextFrameGoes)
{
    // Its events run, it repaints and takes keys.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 1000));
    EXPECT_TRUE(SendingProbe::HandlersUnderWay(*form));
    LoopbackPeer second("127.0.0.2", server.Port());
    form->Edit1->setText(QStringLiteral("127.0.0.2"));
    pauses->Release();
    Settle();
    Tick();
    const auto next = ::ServerReceives(second, 3000ms, 7);
    ASSERT_EQ(next.size(), 7u);
    EXPECT_EQ(next[0], ControlRecord(Command::ClientToServerStart, 3, 5000));
    EXPECT_TRUE(errors->shown.empty());
}

// The controls show at once what the clicks leave, and their records wait in the sending
// direction behind the frame.
TEST_F(FrameOnItsWay, StopAndStartAreTakenAtOnceAndTheirRecordsFollowTheFrame)
{
    QTest::mouseClick(form->btnStop, Qt::LeftButton);
    EXPECT_FALSE(form->Timer1->isActive());
    // The controls show at once what the queued Stop leaves: idle.
    EXPECT_FALSE(form->btnStop->isEnabled());
    EXPECT_TRUE(form->btnStart->isEnabled());
    EXPECT_TRUE(form->ComboBox1->isEnabled());
    EXPECT_TRUE(form->IdUDPServer1.Active());
    // A Start in the other mode waits its turn too; a second one cannot be clicked.
    ChooseMode(tmServerToClient);
    QTest::mouseClick(form->btnStart, Qt::LeftButton);
    EXPECT_FALSE(form->btnStart->isEnabled());
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    EXPECT_TRUE(form->btnStop->isEnabled());
    QTest::mouseClick(form->btnStart, Qt::LeftButton);

    pauses->Release();
    Settle();
    EXPECT_EQ(AfterTheFrame(CommandsSent(1000ms, 7 + StopAndStartsRecords.size() + 1)), StopAndStartsRecords);
    EXPECT_TRUE(IsBusy(false));
    EXPECT_EQ(captures, 1);
}

// The timer's ticks meanwhile reach the sending direction, and the window adds none of its own:
// one frame follows the one on its way, as the window takes the end of the first.
TEST_F(FrameOnItsWay, TheTimersTicksMeanwhileGoToTheSendingDirection)
{
    for (int tick = 0; tick < 6; ++tick) // come due while the frame is held
        Tick();
    EXPECT_EQ(captures, 1);
    pauses->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return captures == 2; }, 2000)) << "the tick that waited never started";
    Settle();
    EXPECT_EQ(captures, 2) << "ticks missed while the frame was on its way were made up";
    Click(form->btnStop);
}

// A failure of the next frame shows in a box at that frame's tick, and the window goes on
// sending.
TEST_F(FrameOnItsWay, AHostThatCannotBeResolvedShowsItsBoxAtTheNextTickAndTheWindowGoesOnSending)
{
    form->Edit1->setText(QStringLiteral("nowhere"));
    pauses->Release();
    Settle();
    EXPECT_TRUE(errors->shown.empty());
    Tick();
    Settle();
    EXPECT_EQ(errors->shown, std::vector<std::string>{"Socket Error # 11001\r\nHost not found."});
    EXPECT_TRUE(IsBusy(true));
}

// Closing takes the timer at once and lets no tick start, also one that waited, while the
// window's events still run.
TEST_F(FrameOnItsWay, AClosedWindowStartsNoTickEvenOneThatWaited)
{
    Tick();
    form->close();
    EXPECT_FALSE(form->Timer1->isActive());
    pauses->Release();
    Settle();
    form->Timer1Timer(); // a timeout already on its way at the close
    Settle();
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(CommandsSent(300ms).size(), 7u);
}

struct ClosingCase {
    const char* name;
    bool closeEvent; // closed as a person closes it, or only destroyed
    enum { NoClick, Stop, StopThenStartViewing } clicks;
    std::vector<std::string> afterTheFrame;
};

void PrintTo(const ClosingCase& c, std::ostream* out) { *out << c.name; }

class Closing : public FrameOnItsWay, public testing::WithParamInterface<ClosingCase> {};

// The window's end waits for the frame on its way and for the clicks made before it, and only
// then closes the endpoint they send through; it sends nothing of its own.
TEST_P(Closing, SendsTheFrameOnItsWayThenWhatTheClicksBeforeItSentThenClosesTheEndpoint)
{
    if (GetParam().clicks != ClosingCase::NoClick)
        QTest::mouseClick(form->btnStop, Qt::LeftButton);
    if (GetParam().clicks == ClosingCase::StopThenStartViewing) {
        ChooseMode(tmServerToClient);
        QTest::mouseClick(form->btnStart, Qt::LeftButton);
    }
    if (GetParam().closeEvent) {
        form->close();
        EXPECT_FALSE(form->Timer1->isActive());
    }
    DestroyWhilePauseHeld(); // returns once what the close still sends has left
    EXPECT_EQ(AfterTheFrame(CommandsSent(300ms)), GetParam().afterTheFrame);
    EXPECT_EQ(captures, 1);
    LoopbackPeer rebound("0.0.0.0", localPort); // the endpoint is closed
}

INSTANTIATE_TEST_SUITE_P(FrameOnItsWay, Closing,
                         testing::Values(ClosingCase{"destroyed", false, ClosingCase::NoClick, {}},
                                         ClosingCase{"closed", true, ClosingCase::NoClick, {}},
                                         ClosingCase{"closed after Stop", true, ClosingCase::Stop, StopsRecords},
                                         ClosingCase{"closed after Stop and a Start in the other mode", true,
                                                     ClosingCase::StopThenStartViewing, StopAndStartsRecords}),
                         [](const testing::TestParamInfo<ClosingCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(ClosingFullStop, IsAddedAfterCharactersAboveTheFullStop)
{
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"Host not found.", "Host not found."},
        {"Not enough timers available", "Not enough timers available."},
        {"JPEG error #53", "JPEG error #53."},
        {"Socket Error # 11001\r\n", "Socket Error # 11001\r\n"},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash /", "ends in a slash /."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithClosingFullStop(c.message), c.shown) << c.message;
}

// Behind an open box each message waits once: a peer that makes the same failure again and again
// while the box is open cannot pile boxes up.
TEST(ErrorDisplay, AMessageAlreadyWaitingBehindTheOpenBoxIsNotQueuedAgain)
{
    RecordingErrorDisplay display;
    int opened = 0;
    display.whileOpen = [&] {
        if (opened++ > 0)
            return;
        for (int i = 0; i < 100; ++i)
            display.ShowError(i % 2 == 0 ? "JPEG error #42" : "Host not found.");
        display.ShowError("first"); // shown at the moment, not waiting: it waits once more
        display.ShowError("first");
    };
    display.ShowError("first");
    EXPECT_EQ(display.shown, (std::vector<std::string>{"first.", "JPEG error #42.", "Host not found.", "first."}));
    EXPECT_FALSE(display.Showing());
}

TEST(MessageBoxErrorDisplay, ShowsOneCriticalBoxCaptionedClient)
{
    MessageBoxErrorDisplay display;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->accept();
    });
    display.ShowError("Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(title, QStringLiteral("Client"));
    EXPECT_EQ(text, QStringLiteral("Socket Error # 11001\nHost not found."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

} // namespace
