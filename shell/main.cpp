// Client: shows the screen of a server, or sends this machine's screen to it, over UDP.

#include "ErrorDisplay.h"
#include "Unit1.h"

#include <QApplication>
#include <QScreen>

#include <exception>

namespace {

// The last net under the handlers' own: whatever still escapes an event is shown, and the
// event loop goes on.
class ClientApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            MessageBoxErrorDisplay().ShowError(error.what());
        } catch (...) {
            MessageBoxErrorDisplay().ShowError("");
        }
        return true;
    }
};

void CentreOnDesktop(QWidget& window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        window.move(desktop.center() - window.rect().center());
    }
}

} // namespace

int main(int argc, char** argv)
{
    ClientApplication application(argc, argv);
    try {
        TForm1 Form1;
        CentreOnDesktop(Form1);
        Form1.show();
        application.exec();
    } catch (const std::exception& error) {
        MessageBoxErrorDisplay().ShowError(error.what());
    } catch (...) {
        MessageBoxErrorDisplay().ShowError("");
    }
    return 0;
}
