#pragma once
// The application object: Qt's, with one more net under the handlers' own. Whatever still
// escapes an event goes to the program's one error display, so it waits its turn behind an open
// box and holds the ticks like any other error, and the event loop goes on.

#include <QApplication>

class ErrorDisplay;

class ClientApplication final : public QApplication {
public:
    // argc and argv must outlive the application, as Qt keeps them.
    ClientApplication(int& argc, char** argv, ErrorDisplay& errors);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ErrorDisplay& errors_;
};
