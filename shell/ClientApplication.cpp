/*
 * Catches what event handlers throw and shows it as an error, so no exception unwinds through Qt's
 * event loop.
 */
#include "ClientApplication.h"

#include "ErrorDisplay.h"

#include <exception>

ClientApplication::ClientApplication(int& argc, char** argv, ErrorDisplay& errors)
    : QApplication(argc, argv), errors_(errors)
{
}

bool ClientApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        errors_.ShowError(error.what());
    } catch (...) {
        errors_.ShowError("");
    }
    // After a failure the event counts as handled.
    return true;
}
