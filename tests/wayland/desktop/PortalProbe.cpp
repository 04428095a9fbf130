// portal-probe COMMAND...: asks the desktop's screen-cast portal for one monitor (CreateSession,
// SelectSources, Start, OpenPipeWireRemote), then runs COMMAND with the stream's PipeWire remote
// as file descriptor 3 and its node id in PORTAL_NODE, keeping the grant until COMMAND ends.
// Exits with COMMAND's status, or 1 with a message when the portal does not grant the screen.
// Lets a test check the desktop by itself, e.g. with GStreamer's pipewiresrc fd=3 path=NODE.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr int AnswerTimeoutMs = 10000;

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "portal-probe: %s\n", message.c_str());
    std::exit(1);
}

// Waits for the Response signal of one portal request.
class RequestAnswer : public QObject {
    Q_OBJECT
public:
    uint response = 0;
    QVariantMap results;
    bool answered = false;

public Q_SLOTS:
    void OnResponse(uint code, const QVariantMap& values)
    {
        response = code;
        results = values;
        answered = true;
        loop.quit();
    }

public:
    QEventLoop loop;
};

class Portal {
public:
    Portal() : bus_(QDBusConnection::sessionBus()), screenCast_(PortalService, PortalPath, ScreenCast, bus_)
    {
        if (!bus_.isConnected())
            Fail("no session bus");
        sender_ = bus_.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // Calls method with options (a handle_token added) and returns the request's results.
    QVariantMap Request(const QString& method, QVariantList arguments, QVariantMap options)
    {
        const QString token = QStringLiteral("probe%1").arg(++requests_);
        options.insert(QStringLiteral("handle_token"), token);
        arguments.append(options);
        RequestAnswer answer;
        // Subscribed before the call: a fast answer would otherwise be missed.
        const QString requestPath = PortalPath + QStringLiteral("/request/") + sender_ + QLatin1Char('/') + token;
        if (!bus_.connect(PortalService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                          QStringLiteral("Response"), &answer, SLOT(OnResponse(uint, QVariantMap))))
            Fail("cannot subscribe to " + requestPath.toStdString());
        const QDBusMessage reply = screenCast_.callWithArgumentList(QDBus::Block, method, arguments);
        if (reply.type() == QDBusMessage::ErrorMessage)
            Fail(method.toStdString() + " failed: " + reply.errorMessage().toStdString());
        if (!answer.answered) {
            QTimer::singleShot(AnswerTimeoutMs, &answer.loop, &QEventLoop::quit);
            answer.loop.exec();
        }
        if (!answer.answered)
            Fail(method.toStdString() + ": no answer");
        if (answer.response != 0)
            Fail(method.toStdString() + " answered with response " + std::to_string(answer.response));
        return answer.results;
    }

    QDBusInterface& ScreenCastInterface() { return screenCast_; }

private:
    QDBusConnection bus_;
    QDBusInterface screenCast_;
    QString sender_;
    int requests_ = 0;
};

// The node id of the first stream in Start's results (a(ua{sv})).
uint FirstNode(const QVariantMap& results)
{
    const QDBusArgument streams = results.value(QStringLiteral("streams")).value<QDBusArgument>();
    streams.beginArray();
    if (streams.atEnd())
        Fail("Start granted no stream");
    uint node = 0;
    QVariantMap properties;
    streams.beginStructure();
    streams >> node >> properties;
    streams.endStructure();
    return node;
}

// COMMAND's status as a shell gives it: 127 when it cannot run.
int RunWithRemote(const std::vector<std::string>& command, int remote, uint node)
{
    try {
        ChildProcess child(command, {.environment = OwnEnvironment({"PORTAL_NODE"}, {"PORTAL_NODE=" + std::to_string(node)}),
                                     .passed = {{STDIN_FILENO, STDIN_FILENO},
                                                {STDOUT_FILENO, STDOUT_FILENO},
                                                {STDERR_FILENO, STDERR_FILENO},
                                                {remote, 3}}});
        return ShellStatus(child.Wait());
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "portal-probe: %s\n", error.what());
        return 127;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        Fail("usage: portal-probe COMMAND...");
    QElapsedTimer clock;
    clock.start();
    Portal portal;

    const QVariantMap created = portal.Request(QStringLiteral("CreateSession"), {},
                                               {{QStringLiteral("session_handle_token"), QStringLiteral("probe")}});
    const QDBusObjectPath session(created.value(QStringLiteral("session_handle")).toString());
    portal.Request(QStringLiteral("SelectSources"), {QVariant::fromValue(session)},
                   {{QStringLiteral("types"), 1u}, {QStringLiteral("multiple"), false}});
    const QVariantMap started = portal.Request(QStringLiteral("Start"), {QVariant::fromValue(session), QString()}, {});
    const uint node = FirstNode(started);

    const QDBusReply<QDBusUnixFileDescriptor> remote = portal.ScreenCastInterface().call(
        QStringLiteral("OpenPipeWireRemote"), QVariant::fromValue(session), QVariantMap());
    if (!remote.isValid())
        Fail("OpenPipeWireRemote failed: " + remote.error().message().toStdString());
    std::fprintf(stderr, "portal-probe: node %u granted in %lld ms\n", node, static_cast<long long>(clock.elapsed()));
    return RunWithRemote(std::vector<std::string>(argv + 1, argv + argc), remote.value().fileDescriptor(), node);
}

#include "PortalProbe.moc"
