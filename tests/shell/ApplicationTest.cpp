// The application object's last net: what escapes an event goes to the program's one error
// display, the window's, so it waits behind an open box and holds the ticks like any other error.

#include "ClientApplication.h"
#include "StandInCapture.h"
#include "FormFixture.h"
#include "LoopFailureListener.h"

#include <QEvent>

#include <cstdlib>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Posts events whose handler throws and checks that the application object reports them and that
// its loop goes on. One recording display, made in main, serves the application and the window
// under test alike, so errors from both wait in the same queue. It must exist before the
// application that refers to it, and it outlives each test, which is why the fixture resets it.
std::shared_ptr<RecordingErrorDisplay> programErrors;

constexpr auto ThrowsStandard = QEvent::User;
constexpr auto ThrowsOther = static_cast<QEvent::Type>(QEvent::User + 1);

class Throwing final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == ThrowsStandard)
            throw std::runtime_error("escaped an event");
        // An int is no std::exception and brings no message, so the handler has nothing to quote.
        if (event->type() == ThrowsOther)
            throw 42;
        return QObject::event(event);
    }
};

class LastNet : public testing::Test {
protected:
    void SetUp() override
    {
        programErrors->shown.clear();
        programErrors->whileOpen = nullptr;
    }
    // The callback refers to locals of the test body, which are gone by now, so it must not stay
    // behind in the shared display.
    void TearDown() override { programErrors->whileOpen = nullptr; }
};

TEST_F(LastNet, ShowsWhatEscapesAnEventAndTheLoopGoesOn)
{
    Throwing object;
    QCoreApplication::postEvent(&object, new QEvent(ThrowsStandard));
    QCoreApplication::postEvent(&object, new QEvent(ThrowsOther));
    bool loopWentOn = false;
    QTimer::singleShot(10, [&] { loopWentOn = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return loopWentOn; }, 2000));
    // The display adds the closing full stop to the first message; the thrown int appears as an
    // empty text.
    EXPECT_EQ(programErrors->shown, (std::vector<std::string>{"escaped an event.", ""}));
}

TEST_F(LastNet, WaitsBehindTheWindowsOpenBoxAndNoTickRunsWhileItsOwnBoxIsOpen)
{
    LoopbackPeer server("127.0.0.1");
    int captures = 0;
    TForm1Environment environment = LoopbackEnvironment(FreeUdpPort(), server.Port(), programErrors);
    environment.capture = std::make_shared<StandInCapture>([&](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
        ++captures;
        stream.assign(100, 0x42);
        return true;
    });
    TForm1 form(nullptr, std::move(environment));
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form.btnStart, Qt::LeftButton);
    ASSERT_TRUE(form.Timer1->isActive());

    Throwing object;
    int capturesWhileOpen = -1;
    std::size_t shownWhileOpen = 0;
    bool firstBox = true;
    programErrors->whileOpen = [&] {
        if (!std::exchange(firstBox, false))
            return;
        QCoreApplication::postEvent(&object, new QEvent(ThrowsStandard));
        const int before = captures;
        QTest::qWait(2500); // over two intervals
        capturesWhileOpen = captures - before;
        shownWhileOpen = programErrors->shown.size();
    };
    QCoreApplication::postEvent(&object, new QEvent(ThrowsStandard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return programErrors->shown.size() == 2; }, 6000));
    EXPECT_EQ(shownWhileOpen, 1u) << "a second box opened beside the first";
    EXPECT_EQ(capturesWhileOpen, 0) << "ticks ran while the box was open";
    EXPECT_TRUE(form.Timer1->isActive());
    const int capturesAtClose = captures;
    EXPECT_TRUE(QTest::qWaitFor([&] { return captures > capturesAtClose; }, 2500)) << "ticks did not resume";
    QTest::mouseClick(form.btnStop, Qt::LeftButton);
}

} // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept, and an empty value counts as none. This has to come
    // before the application is built, since Qt picks its platform then.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr || *std::getenv("QT_QPA_PLATFORM") == '\0')
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    programErrors = std::make_shared<RecordingErrorDisplay>();
    ClientApplication application(argc, argv, *programErrors);
    testing::InitGoogleTest(&argc, argv);
    LoopFailureListener::Install();
    return RUN_ALL_TESTS();
}
