// The portal source against a stand-in desktop portal on a private bus that the test starts:
// what each answer of the desktop becomes, and what a second request after a grant carries.
#include "Emulation.h"
#include "Errors.h"
#include "wayland/PortalRequests.h"
#include "wayland/PortalScreenSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A session bus of the test's own, which knows no services to start on demand, so a missing
// portal stays missing.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the bus configuration");
        file.write("<busconfig><type>session</type><listen>unix:dir=" + folder_.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            throw std::runtime_error("dbus-daemon did not start");
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    const QString& Address() const { return address_; }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

// Why QProcess cannot start a program here, if it cannot: under qemu-user, Qt 6.4's clone()
// flags are refused.
std::optional<std::string> ProgramsDoNotStart()
{
    QProcess probe;
    probe.start(QStringLiteral("true"), {});
    if (!probe.waitForStarted())
        return probe.errorString().toStdString();
    probe.waitForFinished();
    return std::nullopt;
}

// A bus address where something listens and takes the connection but never says a word, as a
// session bus that hangs: connecting to it waits for libdbus's timeout (about 25 s).
class SilentBus {
public:
    SilentBus()
    {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = folder_.filePath(QStringLiteral("bus")).toUtf8();
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, 4) != 0)
            throw std::runtime_error("cannot listen on a unix socket");
        address_ = "unix:path=" + path.toStdString();
    }
    ~SilentBus() { Close(); }
    const std::string& Address() const { return address_; }

    // Whether a caller connected within a few seconds; its connection is kept open, unanswered.
    bool Called()
    {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            return false;
        caller_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return caller_ >= 0;
    }
    // Hangs up, so a caller still waiting gives up at once.
    void Close()
    {
        for (int* descriptor : {&caller_, &listener_}) {
            if (*descriptor >= 0)
                close(*descriptor);
            *descriptor = -1;
        }
    }

private:
    QTemporaryDir folder_;
    int listener_ = -1;
    int caller_ = -1;
    std::string address_;
};

struct GrantedStream {
    std::uint32_t Node;
    QVariantMap Properties;
};

} // namespace

Q_DECLARE_METATYPE(GrantedStream)

QDBusArgument& operator<<(QDBusArgument& argument, const GrantedStream& stream)
{
    argument.beginStructure();
    argument << stream.Node << stream.Properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, GrantedStream& stream)
{
    argument.beginStructure();
    argument >> stream.Node >> stream.Properties;
    argument.endStructure();
    return argument;
}

namespace {

class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    int closes = 0;
public Q_SLOTS:
    void Close() { ++closes; }
};

// The portal's ScreenCast interface as a desktop shows it, with the answer of each request
// chosen by the test. Every answer is sent before the call's own reply, as fast as can be.
class FakeScreenCast : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableCursorModes READ AvailableCursorModes)
    Q_PROPERTY(uint version READ Version)
public:
    unsigned startResponse = 0;
    bool answerCreateSession = true;  // false: the sessions wait for AnswerHeldSession
    bool answerStart = true;  // false: the share dialog stays open
    bool pipeWireRunning = true;
    std::vector<QVariantMap> selections;
    std::vector<QString> callers;  // the unique bus name of each selection's caller
    FakeSession session;
    QString sessionPath;
    int cursorModeReads = 0;  // one at the start of each request
    std::vector<std::pair<QString, QVariantMap>> heldSessions;  // caller, CreateSession's options

    uint AvailableCursorModes() { return ++cursorModeReads, 3; }
    uint Version() const { return 4; }

    // Opens the session a held CreateSession asked for: as a desktop does, the session exists
    // from its answer on, not before.
    void AnswerHeldSession(std::size_t index)
    {
        const auto& [caller, options] = heldSessions.at(index);
        OpenSession(caller, options);
    }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options)
    {
        if (answerCreateSession)
            return OpenSession(Sender(), options);
        heldSessions.emplace_back(Sender(), options);
        return QDBusObjectPath(RequestPathFor(Sender(), options));
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath&, const QVariantMap& options)
    {
        selections.push_back(options);
        callers.push_back(message().service());
        return Answer(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options)
    {
        const QList<GrantedStream> streams{{42, {}}};
        if (!answerStart)
            return QDBusObjectPath(RequestPathFor(Sender(), options));
        return Answer(options, startResponse,
                      {{QStringLiteral("streams"), QVariant::fromValue(streams)},
                       {QStringLiteral("restore_token"), QStringLiteral("grant-%1").arg(selections.size())}});
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath&, const QVariantMap&)
    {
        if (!pipeWireRunning)
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("no PipeWire"));
        return {};
    }

private:
    QString Sender() const
    {
        QString sender = message().service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    static QString RequestPathFor(const QString& caller, const QVariantMap& options)
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/") + caller + QLatin1Char('/') +
               options.value(QStringLiteral("handle_token")).toString();
    }
    QDBusObjectPath OpenSession(const QString& caller, const QVariantMap& options)
    {
        sessionPath = QStringLiteral("/org/freedesktop/portal/desktop/session/") + caller + QLatin1Char('/') +
                      options.value(QStringLiteral("session_handle_token")).toString();
        QDBusConnection(QStringLiteral("fake-portal")).registerObject(sessionPath, &session, QDBusConnection::ExportAllSlots);
        return Answer(caller, options, 0, {{QStringLiteral("session_handle"), sessionPath}});
    }
    QDBusObjectPath Answer(const QVariantMap& options, unsigned code, const QVariantMap& results)
    {
        return Answer(Sender(), options, code, results);
    }
    static QDBusObjectPath Answer(const QString& caller, const QVariantMap& options, unsigned code, const QVariantMap& results)
    {
        const QString path = RequestPathFor(caller, options);
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        QDBusConnection(QStringLiteral("fake-portal")).send(response);
        return QDBusObjectPath(path);
    }
};

// Something else on the portal's name and path, without ScreenCast.
class FakeOtherPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap&) { return {}; }
};

class FakePortalTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = UnderEmulation())
            if (const auto refused = ProgramsDoNotStart())
                GTEST_SKIP() << "QProcess cannot start dbus-daemon (" << *refused
                             << "): the emulator refuses the flags Qt gives clone(): " << *why;
        qDBusRegisterMetaType<GrantedStream>();
        qDBusRegisterMetaType<QList<GrantedStream>>();
        bus.emplace();
        screenCast = std::make_shared<ScreenCastPortal>(bus->Address().toStdString());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal")); }

    // Serves object as the desktop portal on the private bus.
    void Serve(QObject& object)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus->Address(), QStringLiteral("fake-portal"));
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &object,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    // The message Grab fails with within a few seconds; none if it never fails. Until then it
    // must only say it has nothing yet.
    std::optional<std::string> FailureOf(PortalScreenSource& source)
    {
        std::optional<std::string> failure;
        (void)QTest::qWaitFor([&] {
            CaptureBitmap bitmap;
            try {
                EXPECT_FALSE(source.Grab(bitmap));
                EXPECT_EQ(bitmap.Pixels, nullptr);
            } catch (const EClientError& error) {
                failure = error.what();
            }
            return failure.has_value();
        }, 5000);
        return failure;
    }

    // Both made as the test starts: the bus's dbus-daemon is a program QProcess starts.
    std::optional<PrivateBus> bus;
    // The client's side of the portal, kept for the whole test as for a whole run.
    std::shared_ptr<ScreenCastPortal> screenCast;
};

TEST_F(FakePortalTest, EachAnswerOfTheDesktopBecomesOneClearMessage)
{
    const struct {
        unsigned startResponse;
        bool pipeWireRunning;
        std::string message;
        bool toldOnce;  // else at every frame
    } cases[] = {
        {1, true, Portal::CancelledMessage, true},
        {2, true, Portal::RequestEndedMessage, true},
        {0, false, "PipeWire is not running, so the shared screen cannot be received.", false},
    };
    for (const auto& c : cases) {
        FakeScreenCast portal;
        portal.startResponse = c.startResponse;
        portal.pipeWireRunning = c.pipeWireRunning;
        Serve(portal);
        {
            PortalScreenSource source(screenCast);
            EXPECT_EQ(FailureOf(source), c.message);
            for (int frame = 0; frame < 3; ++frame) {
                CaptureBitmap bitmap;
                if (c.toldOnce) {
                    EXPECT_FALSE(source.Grab(bitmap)) << "no picture, and no second box, until the capture ends";
                    EXPECT_EQ(bitmap.Pixels, nullptr);
                } else {
                    EXPECT_THROW(source.Grab(bitmap), EClientError) << "the failure is said again at the next frame";
                }
            }
            ASSERT_EQ(portal.selections.size(), 1u);
            EXPECT_EQ(portal.selections[0].value(QStringLiteral("cursor_mode")).toUInt(), 2u) << "embedded is offered";
        }
        // The source's end closes the session the desktop opened.
        EXPECT_TRUE(QTest::qWaitFor([&] { return portal.session.closes == 1; }, 5000)) << c.message;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
}

TEST_F(FakePortalTest, NoPortalOnTheBusAndAPortalWithoutScreenSharingAreToldApart)
{
    {
        PortalScreenSource source(screenCast);
        EXPECT_EQ(FailureOf(source), "No screen-sharing service is running (xdg-desktop-portal).");
    }
    FakeOtherPortal other;
    Serve(other);
    PortalScreenSource source(screenCast);
    EXPECT_EQ(FailureOf(source), "The desktop's portal offers no screen sharing (org.freedesktop.portal.ScreenCast).");
}

TEST_F(FakePortalTest, ASecondRequestComesFromTheSameBusNameWithTheRestoreTokenOfTheFirstGrant)
{
    FakeScreenCast portal;
    portal.pipeWireRunning = false;  // the grant itself is all this test needs
    Serve(portal);
    {
        PortalScreenSource first(screenCast);
        ASSERT_TRUE(FailureOf(first));
    }
    PortalScreenSource second(screenCast);
    ASSERT_TRUE(FailureOf(second));
    ASSERT_EQ(portal.selections.size(), 2u);
    EXPECT_FALSE(portal.selections[0].contains(QStringLiteral("restore_token")));
    EXPECT_EQ(portal.selections[1].value(QStringLiteral("restore_token")).toString(), QStringLiteral("grant-1"));
    EXPECT_EQ(portal.selections[1].value(QStringLiteral("persist_mode")).toUInt(), 1u);
    // A grant kept while the program runs belongs to the caller's unique name.
    EXPECT_EQ(portal.callers[0], portal.callers[1]);
    // The first request's session was closed by its end, though the connection stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.session.closes >= 1; }, 5000));
}

TEST_F(FakePortalTest, ASessionTheDesktopClosesEndsTheCapture)
{
    FakeScreenCast portal;
    portal.answerStart = false;
    Serve(portal);
    PortalScreenSource source(screenCast);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.selections.size() == 1; }, 5000));
    QDBusMessage closed = QDBusMessage::createSignal(portal.sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Closed"));
    closed << QVariantMap{};
    QDBusConnection(QStringLiteral("fake-portal")).send(closed);
    EXPECT_EQ(FailureOf(source), "Screen sharing was ended by the desktop.");
}

TEST_F(FakePortalTest, AStopWhileTheSessionIsBeingOpenedClosesItOnceItIsOpenAndCastsNothing)
{
    FakeScreenCast portal;
    portal.answerCreateSession = false;
    Serve(portal);
    {
        PortalScreenSource source(screenCast);
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.heldSessions.size() == 1; }, 5000));
    }
    // A second Start: its first question reaches the portal only after the first source's end
    // has been dealt with on the portal's thread, so the desktop answers after the Stop.
    PortalScreenSource second(screenCast);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.cursorModeReads == 2; }, 5000));
    EXPECT_EQ(portal.session.closes, 0);
    portal.AnswerHeldSession(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.session.closes == 1; }, 5000)) << "the session lives on";
    EXPECT_TRUE(portal.selections.empty()) << "a screen was asked for after the Stop";
}

TEST(PortalOnASilentBus, StartAndStopReturnAtOnceWhileTheConnectionWaits)
{
    using namespace std::chrono_literals;
    SilentBus bus;
    const auto screenCast = std::make_shared<ScreenCastPortal>(bus.Address());
    const auto started = std::chrono::steady_clock::now();
    {
        PortalScreenSource source(screenCast);
        ASSERT_TRUE(bus.Called()) << "the capture never tried the bus";
        for (int frame = 0; frame < 3; ++frame) {
            CaptureBitmap bitmap;
            EXPECT_FALSE(source.Grab(bitmap)) << "nothing to give while the bus has not answered";
        }
    }
    // A second Start and Stop while the first connection still waits.
    { PortalScreenSource again(screenCast); }
    // Far below the 25 s a wait for the bus would take: neither Start nor Stop waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    bus.Close();  // the waiting connection gives up, so the portal's thread ends at once
}

} // namespace

#include "FakePortalTest.moc"
