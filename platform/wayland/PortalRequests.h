#pragma once
// Private to the portal source: the parts of the screen-cast dialogue with the desktop portal
// that are plain data, apart from the bus itself.

#include <QString>
#include <QVariantMap>

#include <optional>
#include <string>

namespace Portal {

inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString ObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString ScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
inline const QString Request = QStringLiteral("org.freedesktop.portal.Request");
inline const QString Session = QStringLiteral("org.freedesktop.portal.Session");

// cursor_mode values, one bit each in AvailableCursorModes.
enum CursorMode : unsigned { CursorHidden = 1, CursorEmbedded = 2, CursorMetadata = 4 };

inline const std::string NoServiceMessage = "No screen-sharing service is running (xdg-desktop-portal).";
inline const std::string NoScreenCastMessage =
    "The desktop's portal offers no screen sharing (org.freedesktop.portal.ScreenCast).";
inline const std::string NoPipeWireMessage = "PipeWire is not running, so the shared screen cannot be received.";
inline const std::string NoStreamMessage = "The desktop granted no screen to share.";
inline const std::string SessionClosedMessage = "Screen sharing was ended by the desktop.";

// The object a request's answer comes from: the portal names it after the caller's unique bus
// name (":1.42" -> "1_42") and the handle_token the caller chose, so it can be watched before
// the call is made.
QString RequestPath(const QString& uniqueName, const QString& handleToken);

// The pointer drawn by the desktop where it can, else sent beside the picture, else none.
unsigned ChooseCursorMode(unsigned availableCursorModes);

QVariantMap CreateSessionOptions(const QString& handleToken, const QString& sessionToken);
// One monitor, kept for as long as the program runs; restoreToken from the previous grant, if any.
QVariantMap SelectSourcesOptions(const QString& handleToken, unsigned cursorMode, const QString& restoreToken);
QVariantMap StartOptions(const QString& handleToken);

// A failure of the dialogue as the user is told it. An answer to the request itself (the user's
// cancel, or the desktop ending it another way) is told once: the user saw it, and asking again
// is up to them (Stop, then Start). Anything else is told at every frame until the capture ends.
struct Failure {
    std::string Message;
    bool ToldOnce = false;
};

inline const std::string CancelledMessage =
    "Screen sharing was cancelled in the desktop's dialog. To be asked again, press Stop, then Start.";
inline const std::string RequestEndedMessage =
    "The desktop ended the request to share the screen without sharing it. To ask again, press Stop, then Start.";

// What a request's response code means for the user; none for success. 1: the user cancelled;
// 2 (and any code the portal may add): the request ended another way.
std::optional<Failure> ResponseFailure(unsigned code);

// What a failed call means for the user, from the D-Bus error's name and text.
std::string CallFailure(const QString& errorName, const QString& errorMessage);
// The same for the read of one of ScreenCast's properties, the first thing asked of the portal.
std::string PropertyReadFailure(const QString& errorName, const QString& errorMessage);

} // namespace Portal
