// Client: shows the screen of a server, or sends this machine's screen to it, over UDP.

#include "ClientApplication.h"
#include "ErrorDisplay.h"
#include "PlatformStart.h"
#include "Unit1.h"
#include "WindowCentring.h"

#include <exception>
#include <memory>
#include <optional>

int main(int, char** argv)
{
    // The program reads no command line: Qt gets only the program's name, so its own options
    // (-platform, -style, ...) are not taken from it. Its environment variables still apply.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};

    // One error display for the whole program: the window's, and the last net's behind it.
    const auto errors = std::make_shared<MessageBoxErrorDisplay>();
    std::optional<ClientApplication> application;
    {
        const PlatformStartGuard guard;
        application.emplace(qtArgc, qtArgv, *errors);
    }
    // The window's Wayland app_id: the desktops find the menu entry and its icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.screenpair.Client"));
    try {
        TForm1Environment environment;
        environment.errorDisplay = errors;
        TForm1 Form1(nullptr, std::move(environment));
        WindowCentring::CentreOnPrimaryWorkArea(Form1);
        Form1.show();
        application->exec();
    } catch (const std::exception& error) {
        errors->ShowError(error.what());
    } catch (...) {
        errors->ShowError("");
    }
    return 0;
}
