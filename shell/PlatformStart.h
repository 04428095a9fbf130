#pragma once
// Starting Qt's platform without its abort. Qt ends the process with abort() and a core dump
// when no display can be opened; while the application object is being made, Qt's messages are
// held back, and a fatal one becomes one line that says which variable to set, with exit status 1.

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

// The variables that choose the display; empty when unset.
struct DisplayVariables {
    std::string display;        // DISPLAY
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string sessionType;    // XDG_SESSION_TYPE
    std::string qtPlatform;     // QT_QPA_PLATFORM

    static DisplayVariables FromEnvironment();
};

// The one line for a display that could not be opened.
std::string NoDisplayMessage(const DisplayVariables& variables);

class PlatformStartGuard {
public:
    PlatformStartGuard();
    // Passes on what Qt said meanwhile, in order.
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

private:
    struct HeldMessage {
        QtMsgType type;
        std::string category;
        QString text;
    };
    static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler previous_;
    std::vector<HeldMessage> held_;
};
