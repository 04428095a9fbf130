// client-server: a stand-in server for Client, to try the client and to test it end to end.

#include "DisplayProbe.h"
#include "SignalWatch.h"
#include "StandInServer.h"
#include "WatchedServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    const auto log = [](const std::string& line) { std::fprintf(stderr, "client-server: %s\n", line.c_str()); };
    ServerOptions options;
    try {
        auto parsed = ParseServerOptions({argv + 1, argv + argc});
        if (std::holds_alternative<HelpRequested>(parsed)) {
            std::cout << HelpText();
            return 0;
        }
        options = std::get<ServerOptions>(parsed);
    } catch (const OptionError& error) {
        std::fprintf(stderr, "client-server: %s\nTry 'client-server --help' for the options.\n", error.what());
        return 2;
    }
    if (options.view) {
        if (const auto reason = DisplayUnreachable()) {
            log(*reason);
            return 2;
        }
    }
    try {
        SignalWatch signalWatch; // first: no signal may end the process between here and a clean end
        if (options.view) {
            RunWatchedServer(options, log, signalWatch.Descriptor(), argc, argv);
            return 0;
        }
        // A Wayland screen is asked for over D-Bus, on a thread with a Qt event loop, which needs the
        // application object; this thread runs its own loop, not Qt's.
        QCoreApplication application(argc, argv);
        StandInServer server(options, log);
        server.Run(signalWatch.Descriptor());
        return 0;
    } catch (const std::exception& error) {
        log(error.what());
        return 1;
    }
}
