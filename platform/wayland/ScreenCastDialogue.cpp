#include "wayland/ScreenCastDialogue.h"

#include "wayland/PortalRequests.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <atomic>
#include <fcntl.h>

namespace {

QString UniqueConnectionName()
{
    static std::atomic<unsigned> count{0};
    return QStringLiteral("client-screen-cast-") + QString::number(++count);
}

QDBusMessage ScreenCastCall(const QString& method)
{
    return QDBusMessage::createMethodCall(Portal::Service, Portal::ObjectPath, Portal::ScreenCast, method);
}

// The first node of the Start response's "streams", a(ua{sv}); none when there is none.
std::optional<std::uint32_t> FirstStream(const QVariant& streams)
{
    if (!streams.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    std::optional<std::uint32_t> node;
    argument.beginArray();
    while (!argument.atEnd()) {
        std::uint32_t id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!node)
            node = id;
    }
    argument.endArray();
    return node;
}

} // namespace

PortalBus::PortalBus(QString busAddress)
    : address_(std::move(busAddress)), name_(UniqueConnectionName()), connection_(QString())
{
}

PortalBus::~PortalBus()
{
    connection_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name_);
}

QDBusConnection PortalBus::Connection()
{
    if (!connection_.isConnected()) {
        connection_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name_);  // a failed attempt keeps its name until then
        connection_ = address_.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                                         : QDBusConnection::connectToBus(address_, name_);
    }
    return connection_;
}

ScreenCastDialogue::ScreenCastDialogue(PortalBus& bus, QString restoreToken, Outcomes outcomes)
    : bus_(bus), connection_(QString()), restoreToken_(std::move(restoreToken)), outcomes_(std::move(outcomes))
{
}

ScreenCastDialogue::~ScreenCastDialogue()
{
    // The connection outlives this request, so the session is closed here or not at all.
    CloseSession();
}

void ScreenCastDialogue::CloseSession()
{
    if (!sessionPath_.isEmpty() && connection_.isConnected())
        connection_.send(QDBusMessage::createMethodCall(Portal::Service, sessionPath_, Portal::Session,
                                                        QStringLiteral("Close")));
    sessionPath_.clear();
}

void ScreenCastDialogue::End()
{
    ending_ = true;
    // A session being opened is closed by the portal's answer (OnResponse) or the call's failure.
    if (awaiting_ != Step::CreateSession)
        CloseAndGo();
}

void ScreenCastDialogue::CloseAndGo()
{
    CloseSession();
    deleteLater();
}

QString ScreenCastDialogue::NextToken()
{
    static std::atomic<unsigned> count{0};
    return QStringLiteral("client_") + QString::number(++count);
}

void ScreenCastDialogue::Begin()
{
    connection_ = bus_.Connection();
    if (!connection_.isConnected()) {
        Fail(Portal::NoServiceMessage);
        return;
    }
    QDBusMessage read = QDBusMessage::createMethodCall(Portal::Service, Portal::ObjectPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    read << Portal::ScreenCast << QStringLiteral("AvailableCursorModes");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (ending_)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            Fail(Portal::PropertyReadFailure(reply.error().name(), reply.error().message()));
            return;
        }
        cursorMode_ = Portal::ChooseCursorMode(reply.value().variant().toUInt());
        const QString token = NextToken();
        const QString sessionToken = NextToken();
        Request(Step::CreateSession, QStringLiteral("CreateSession"),
                {Portal::CreateSessionOptions(token, sessionToken)}, token);
    });
}

void ScreenCastDialogue::Request(Step step, const QString& method, const QList<QVariant>& arguments,
                                 const QString& handleToken)
{
    // Watched before the call: a portal that answers at once must not be missed.
    requestPath_ = Portal::RequestPath(connection_.baseService(), handleToken);
    connection_.connect(Portal::Service, requestPath_, Portal::Request, QStringLiteral("Response"), this,
                        SLOT(OnResponse(QDBusMessage)));
    awaiting_ = step;
    QDBusMessage call = ScreenCastCall(method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *pending;
        if (awaiting_ != step)
            return;
        if (reply.isError()) {
            Fail(Portal::CallFailure(reply.error().name(), reply.error().message()));
            return;
        }
        // A portal older than the path rule answers where it says.
        const QString answeredAt = reply.value().path();
        if (answeredAt != requestPath_) {
            connection_.disconnect(Portal::Service, requestPath_, Portal::Request, QStringLiteral("Response"), this,
                                   SLOT(OnResponse(QDBusMessage)));
            requestPath_ = answeredAt;
            connection_.connect(Portal::Service, requestPath_, Portal::Request, QStringLiteral("Response"), this,
                                SLOT(OnResponse(QDBusMessage)));
        }
    });
}

void ScreenCastDialogue::OnResponse(const QDBusMessage& response)
{
    if (response.path() != requestPath_ || awaiting_ == Step::None)
        return;
    connection_.disconnect(Portal::Service, requestPath_, Portal::Request, QStringLiteral("Response"), this,
                           SLOT(OnResponse(QDBusMessage)));
    const Step step = awaiting_;
    awaiting_ = Step::None;
    const QList<QVariant> arguments = response.arguments();
    const unsigned code = arguments.size() >= 1 ? arguments[0].toUInt() : 2;
    const QVariantMap results = arguments.size() >= 2 ? qdbus_cast<QVariantMap>(arguments[1]) : QVariantMap{};
    const std::optional<Portal::Failure> failure = Portal::ResponseFailure(code);
    if (step == Step::CreateSession && !failure)
        sessionPath_ = results.value(QStringLiteral("session_handle")).toString();
    if (ending_) {
        CloseAndGo();  // ended while the session was being opened: nothing is cast
        return;
    }
    if (failure) {
        Fail(*failure);
        return;
    }
    switch (step) {
    case Step::CreateSession: {
        if (sessionPath_.isEmpty()) {
            Fail("Screen sharing failed: the portal opened no session.");
            return;
        }
        connection_.connect(Portal::Service, sessionPath_, Portal::Session, QStringLiteral("Closed"), this,
                            SLOT(OnSessionClosed(QDBusMessage)));
        const QString token = NextToken();
        Request(Step::SelectSources, QStringLiteral("SelectSources"),
                {QVariant::fromValue(QDBusObjectPath(sessionPath_)),
                 Portal::SelectSourcesOptions(token, cursorMode_, restoreToken_)},
                token);
        break;
    }
    case Step::SelectSources: {
        const QString token = NextToken();
        Request(Step::Start, QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QString(), Portal::StartOptions(token)}, token);
        break;
    }
    case Step::Start: {
        const std::optional<std::uint32_t> node = FirstStream(results.value(QStringLiteral("streams")));
        if (!node) {
            Fail(Portal::NoStreamMessage);
            return;
        }
        node_ = *node;
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty() && outcomes_.remember)
            outcomes_.remember(token);
        OpenPipeWireRemote();
        break;
    }
    case Step::None:
        break;
    }
}

void ScreenCastDialogue::OpenPipeWireRemote()
{
    QDBusMessage call = ScreenCastCall(QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariantMap{};
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *pending;
        if (finished_ || ending_)
            return;
        if (reply.isError() || !reply.value().isValid()) {
            Fail(Portal::NoPipeWireMessage);
            return;
        }
        // The reply's descriptor closes with it; the stream gets a copy of its own.
        const int descriptor = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (descriptor < 0) {
            Fail(Portal::NoPipeWireMessage);
            return;
        }
        if (outcomes_.granted)
            outcomes_.granted({descriptor, node_, cursorMode_ == Portal::CursorMetadata});
    });
}

void ScreenCastDialogue::OnSessionClosed(const QDBusMessage& signal)
{
    if (signal.path() != sessionPath_)
        return;
    sessionPath_.clear();  // nothing left to close
    Fail(Portal::SessionClosedMessage);
}

void ScreenCastDialogue::Fail(const std::string& message)
{
    Fail(Portal::Failure{message});
}

void ScreenCastDialogue::Fail(const Portal::Failure& failure)
{
    if (ending_) {
        CloseAndGo();  // nobody is told any more
        return;
    }
    if (finished_)
        return;
    finished_ = true;
    awaiting_ = Step::None;
    if (outcomes_.failed)
        outcomes_.failed(failure);
}
