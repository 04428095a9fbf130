#include "XorgDummyServer.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

const char* const DummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Room for a 4096x2160 frame buffer at 32 bits a pixel. No input devices: the pointer is moved by
// the tests alone.
const char* const Configuration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
EndSection
)";

} // namespace

std::string XorgDummyServer::Unavailable()
{
    if (!FindOnPath("Xorg") || !std::filesystem::exists(DummyDriver))
        return "Xorg with the dummy driver is not installed (xserver-xorg-core, xserver-xorg-video-dummy)";
    if (geteuid() != 0)
        return "Xorg runs only as root here: no console is this process's own";
    return {};
}

XorgDummyServer::XorgDummyServer()
{
    const auto configuration = Folder() / "xorg.conf";
    std::ofstream(configuration) << Configuration;
    // An empty folder of its own, so that no configuration snippet of this machine is read.
    const auto snippets = Folder() / "xorg.conf.d";
    std::filesystem::create_directory(snippets);
    // Its log apart from what it prints, which says why it did not start.
    Start({"Xorg", "-config", configuration.string(), "-configdir", snippets.string(), "-logfile",
           (Folder() / "xorg.log").string(), "-nolisten", "tcp", "-novtswitch", "-sharevts"},
          Folder() / "xorg.out");
}
