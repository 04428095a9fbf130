// The portal source against a stand-in desktop portal on a private bus that the test starts:
// what each answer of the desktop becomes, and what a second request after a grant carries.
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

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
    bool answerStart = true;  // false: the share dialog stays open
    bool pipeWireRunning = true;
    std::vector<QVariantMap> selections;
    FakeSession session;
    QString sessionPath;

    uint AvailableCursorModes() const { return 3; }
    uint Version() const { return 4; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options)
    {
        sessionPath = QStringLiteral("/org/freedesktop/portal/desktop/session/") + Sender() + QLatin1Char('/') +
                      options.value(QStringLiteral("session_handle_token")).toString();
        connection().registerObject(sessionPath, &session, QDBusConnection::ExportAllSlots);
        return Answer(options, 0, {{QStringLiteral("session_handle"), sessionPath}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath&, const QVariantMap& options)
    {
        selections.push_back(options);
        return Answer(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options)
    {
        const QList<GrantedStream> streams{{42, {}}};
        if (!answerStart)
            return QDBusObjectPath(RequestPathFor(options));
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
    QString RequestPathFor(const QVariantMap& options) const
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/") + Sender() + QLatin1Char('/') +
               options.value(QStringLiteral("handle_token")).toString();
    }
    QDBusObjectPath Answer(const QVariantMap& options, unsigned code, const QVariantMap& results)
    {
        const QString path = RequestPathFor(options);
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        connection().send(response);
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
    void SetUp() override { qDBusRegisterMetaType<GrantedStream>(); qDBusRegisterMetaType<QList<GrantedStream>>(); }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal")); }

    // Serves object as the desktop portal on the private bus.
    void Serve(QObject& object)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("fake-portal"));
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

    PrivateBus bus;
    std::shared_ptr<RestoreToken> restoreToken = std::make_shared<RestoreToken>();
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
        {2, true, Portal::RefusedMessage, true},
        {0, false, "PipeWire is not running, so the shared screen cannot be received.", false},
    };
    for (const auto& c : cases) {
        FakeScreenCast portal;
        portal.startResponse = c.startResponse;
        portal.pipeWireRunning = c.pipeWireRunning;
        Serve(portal);
        {
            PortalScreenSource source(restoreToken, bus.Address().toStdString());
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
        PortalScreenSource source(restoreToken, bus.Address().toStdString());
        EXPECT_EQ(FailureOf(source), "No screen-sharing service is running (xdg-desktop-portal).");
    }
    FakeOtherPortal other;
    Serve(other);
    PortalScreenSource source(restoreToken, bus.Address().toStdString());
    EXPECT_EQ(FailureOf(source), "The desktop's portal offers no screen sharing (org.freedesktop.portal.ScreenCast).");
}

TEST_F(FakePortalTest, ASecondRequestCarriesTheRestoreTokenOfTheFirstGrant)
{
    FakeScreenCast portal;
    portal.pipeWireRunning = false;  // the grant itself is all this test needs
    Serve(portal);
    {
        PortalScreenSource first(restoreToken, bus.Address().toStdString());
        ASSERT_TRUE(FailureOf(first));
    }
    PortalScreenSource second(restoreToken, bus.Address().toStdString());
    ASSERT_TRUE(FailureOf(second));
    ASSERT_EQ(portal.selections.size(), 2u);
    EXPECT_FALSE(portal.selections[0].contains(QStringLiteral("restore_token")));
    EXPECT_EQ(portal.selections[1].value(QStringLiteral("restore_token")).toString(), QStringLiteral("grant-1"));
    EXPECT_EQ(portal.selections[1].value(QStringLiteral("persist_mode")).toUInt(), 1u);
}

TEST_F(FakePortalTest, ASessionTheDesktopClosesEndsTheCapture)
{
    FakeScreenCast portal;
    portal.answerStart = false;
    Serve(portal);
    PortalScreenSource source(restoreToken, bus.Address().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.selections.size() == 1; }, 5000));
    QDBusMessage closed = QDBusMessage::createSignal(portal.sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Closed"));
    closed << QVariantMap{};
    QDBusConnection(QStringLiteral("fake-portal")).send(closed);
    EXPECT_EQ(FailureOf(source), "Screen sharing was ended by the desktop.");
}

} // namespace

#include "FakePortalTest.moc"
