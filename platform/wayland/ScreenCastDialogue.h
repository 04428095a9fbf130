#pragma once
// Private to the portal source: asks the desktop's screen-cast portal for one monitor, over
// D-Bus, without ever waiting for an answer (every call is asynchronous), and keeps the
// session open until it is ended. Lives on the portal's thread, with its Qt event loop.

#include "wayland/PortalRequests.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QDBusMessage;

struct ScreenCastGrant {
    int RemoteDescriptor = -1;  // to PipeWire, opened by the portal; the receiver owns it
    std::uint32_t Node = 0;
    bool CursorAsMetadata = false;
};

// The one connection of a run to the portal's bus: the desktop keeps a grant "while the
// application runs" for the connection's unique name, so a later request on it is granted
// without asking again. Made at its first use, on the portal's thread and only there: a bus
// that does not answer holds that thread up to libdbus's timeout, never the caller's.
class PortalBus {
public:
    // busAddress: empty for the session bus.
    explicit PortalBus(QString busAddress);
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // Connected if the bus could be reached; tried again at every call until it could.
    QDBusConnection Connection();

private:
    QString address_;
    QString name_;
    QDBusConnection connection_;
};

class ScreenCastDialogue final : public QObject {
    Q_OBJECT
public:
    struct Outcomes {
        std::function<void(const ScreenCastGrant&)> granted;
        std::function<void(const Portal::Failure& failure)> failed;  // also once granted: the session ended
        std::function<void(const QString& restoreToken)> remember;
    };

    // bus: where to find the portal; it outlives the dialogue's Begin.
    ScreenCastDialogue(PortalBus& bus, QString restoreToken, Outcomes outcomes);
    ~ScreenCastDialogue() override;

    // Starts the dialogue; its outcome comes through the callbacks, on this object's thread.
    void Begin();
    // Ends it: nothing more is asked of the portal or told through the callbacks, the session is
    // closed and the dialogue deletes itself. A session the portal is still opening does not
    // exist yet, so it is closed once the portal says it does.
    void End();

private Q_SLOTS:
    void OnResponse(const QDBusMessage& response);
    void OnSessionClosed(const QDBusMessage& signal);

private:
    enum class Step { None, CreateSession, SelectSources, Start };

    // Calls method of ScreenCast with its Request answered at handleToken's path.
    void Request(Step step, const QString& method, const QList<QVariant>& arguments, const QString& handleToken);
    void OpenPipeWireRemote();
    void Fail(const std::string& message);
    void Fail(const Portal::Failure& failure);
    void CloseSession();
    void CloseAndGo();
    QString NextToken();

    PortalBus& bus_;
    QDBusConnection connection_;
    QString restoreToken_;
    Outcomes outcomes_;
    Step awaiting_ = Step::None;
    QString requestPath_;
    QString sessionPath_;  // the session the portal says it opened, until it is closed
    unsigned cursorMode_ = 0;
    std::uint32_t node_ = 0;
    bool finished_ = false;
    bool ending_ = false;
};
