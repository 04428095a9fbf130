/*
 * Builds the option maps and object paths for the portal's calls and turns its answers and D-Bus
 * errors into messages for the user. The functions keep no state of their own and do not touch the
 * bus, so they can be called in whatever order the dialogue needs.
 */
#include "wayland/PortalRequests.h"

#include <QStringList>

namespace Portal {

namespace {

// Drops the leading colon and replaces the dots, as neither may stand in a D-Bus object path.
QString SenderPart(const QString& uniqueName)
{
    QString sender = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

} // namespace

// ":1.42" with the token "abc" gives /org/freedesktop/portal/desktop/request/1_42/abc.
QString RequestPath(const QString& uniqueName, const QString& handleToken)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + SenderPart(uniqueName) + QLatin1Char('/') +
           handleToken;
}

// The argument is a bit mask but the result is a single bit: 7 gives 2, 5 gives 4, and 1 or 0
// gives 1.
unsigned ChooseCursorMode(unsigned availableCursorModes)
{
    if ((availableCursorModes & CursorEmbedded) != 0)
        return CursorEmbedded;
    if ((availableCursorModes & CursorMetadata) != 0)
        return CursorMetadata;
    return CursorHidden;
}

QVariantMap CreateSessionOptions(const QString& handleToken, const QString& sessionToken)
{
    return {{QStringLiteral("handle_token"), handleToken}, {QStringLiteral("session_handle_token"), sessionToken}};
}

QVariantMap SelectSourcesOptions(const QString& handleToken, unsigned cursorMode, const QString& restoreToken)
{
    // Unsigned on purpose: QtDBus picks the wire type from the QVariant's type, and the portal
    // expects uint32 here, not int32.
    constexpr unsigned Monitor = 1;
    constexpr unsigned WhileTheApplicationRuns = 1;
    QVariantMap options{{QStringLiteral("handle_token"), handleToken},
                        {QStringLiteral("types"), Monitor},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("cursor_mode"), cursorMode},
                        {QStringLiteral("persist_mode"), WhileTheApplicationRuns}};
    // The key is left out when there is no earlier grant, instead of being sent empty.
    if (!restoreToken.isEmpty())
        options.insert(QStringLiteral("restore_token"), restoreToken);
    return options;
}

QVariantMap StartOptions(const QString& handleToken)
{
    return {{QStringLiteral("handle_token"), handleToken}};
}

std::optional<Failure> ResponseFailure(unsigned code)
{
    switch (code) {
    case 0:
        return std::nullopt;
    case 1:
        return Failure{CancelledMessage, true};
    default:
        return Failure{RequestEndedMessage, true};
    }
}

// Known error names get a fixed message; others show the error's text, or its name if the text is
// empty.
std::string CallFailure(const QString& errorName, const QString& errorMessage)
{
    static const QStringList noService{QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                       QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
                                       QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                       QStringLiteral("org.freedesktop.DBus.Error.Disconnected")};
    static const QStringList noScreenCast{QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                          QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                          QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                          QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty")};
    // A service file that names a program which will not start is no service either.
    if (noService.contains(errorName) || errorName.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn.")))
        return NoServiceMessage;
    if (noScreenCast.contains(errorName))
        return NoScreenCastMessage;
    return "Screen sharing failed: " + (errorMessage.isEmpty() ? errorName : errorMessage).toStdString();
}

// InvalidArgs means a missing interface only for a property read. From a method call it may be
// about the arguments, so CallFailure gives it the general message.
std::string PropertyReadFailure(const QString& errorName, const QString& errorMessage)
{
    // How a service built on GDBus says it has no such interface.
    if (errorName == QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))
        return NoScreenCastMessage;
    return CallFailure(errorName, errorMessage);
}

} // namespace Portal
