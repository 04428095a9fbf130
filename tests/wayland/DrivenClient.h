#pragma once
// The real client on a headless desktop whose compositor offers no virtual pointer (GNOME,
// Plasma): driven through AT-SPI (drive-client.py), sending to the real client-server, which
// saves every frame it receives.

#include "ServerProcess.h"
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class DrivenClient : public testing::Test {
protected:
    // The desktop in a network namespace of this process's own (the client's and the server's
    // ports are fixed), and the server listening on loopback.
    void StandUp(DesktopKind kind)
    {
        RequireOwnNetwork();
        desktop = std::make_unique<WaylandDesktop>(DesktopOptions{.kind = kind});
        driver = desktop->Program(CLIENT_DRIVER_SCRIPT);
        saved = desktop->WritableFolder("saved");
        server = std::make_unique<ServerProcess>(ServerCommand({"--listen", "127.0.0.1", "--save", saved.string()}));
        ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
    }

    // A native Wayland window, its widgets on the accessibility bus.
    void OpenClient()
    {
        client = desktop->Start({desktop->Program(CLIENT_BINARY)}, "client",
                                {"QT_QPA_PLATFORM=wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    }
    std::string Drive(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{"/usr/bin/python3", driver};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return desktop->Run(command);
    }
    int OpenBoxes() { return std::stoi(Drive({"boxes"})); }
    std::string Diagnostics() { return server->Output() + client->Output() + desktop->Logs(); }

    std::unique_ptr<WaylandDesktop> desktop;
    std::string driver;
    std::filesystem::path saved;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<UserProcess> client;
};
