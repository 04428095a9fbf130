/*
 * Replaces Qt's message handler for as long as a PlatformStartGuard lives. Hold collects the
 * messages in the guard, and the destructor puts the previous handler back and replays them to it.
 * A fatal message is not collected: it prints the line NoDisplayMessage builds from the
 * environment and ends the process.
 */
#include "PlatformStart.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Qt takes a plain function as its handler, with no room for an object, so Hold finds its guard
// here. That allows one guard at a time.
PlatformStartGuard* activeGuard = nullptr;

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

DisplayVariables DisplayVariables::FromEnvironment()
{
    return {Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"), Variable("XDG_SESSION_TYPE"),
            Variable("QT_QPA_PLATFORM")};
}

std::string NoDisplayMessage(const DisplayVariables& variables)
{
    if (variables.display.empty() && variables.waylandDisplay.empty())
        return "client: no display to open: set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland)";
    std::string tried;
    // Lists only the variables that are set: DISPLAY=:1 and XDG_SESSION_TYPE=x11 with the others
    // empty give "DISPLAY=:1, XDG_SESSION_TYPE=x11".
    const auto add = [&tried](const char* name, const std::string& value) {
        if (value.empty())
            return;
        tried += tried.empty() ? "" : ", ";
        tried += std::string(name) + "=" + value;
    };
    add("DISPLAY", variables.display);
    add("WAYLAND_DISPLAY", variables.waylandDisplay);
    add("XDG_SESSION_TYPE", variables.sessionType);
    add("QT_QPA_PLATFORM", variables.qtPlatform);
    return "client: cannot open the display (" + tried +
           "): set DISPLAY or WAYLAND_DISPLAY to a running X or Wayland display";
}

PlatformStartGuard::PlatformStartGuard() : previous_(qInstallMessageHandler(&PlatformStartGuard::Hold))
{
    activeGuard = this;
}

PlatformStartGuard::~PlatformStartGuard()
{
    // Restored first, so that Hold is no longer called once activeGuard is null and replayed
    // messages are not collected again.
    qInstallMessageHandler(previous_);
    activeGuard = nullptr;
    for (const HeldMessage& message : held_) {
        // The context only borrows the category's characters, which held_ keeps alive during the
        // call. File, line and function were not kept, so they are passed as empty.
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        previous_(message.type, context, message.text);
    }
}

void PlatformStartGuard::Hold(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // Qt would abort right after this: the platform could not be started.
        std::fputs((NoDisplayMessage(DisplayVariables::FromEnvironment()) + "\n").c_str(), stderr);
        // Not exit(): the half-made application object must not be torn down.
        _exit(1);
    }
    // Category and text are copied, as the context's pointers need not outlive this call.
    activeGuard->held_.push_back({type, context.category != nullptr ? context.category : "", text});
}
