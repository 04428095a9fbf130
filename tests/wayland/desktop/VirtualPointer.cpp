// virtual-pointer: a pointer device for a headless wlroots compositor, which has none. Stays
// connected and reads one command a line from stdin, answering "ok" on stdout once the compositor
// has handled it (or "error: ..." for a line it does not understand):
//   move X Y      to output pixel X,Y of a WIDTHxHEIGHT layout (the first arguments)
//   click         left button down and up
// Ends at the end of its input.

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <linux/input-event-codes.h>
#include <sstream>
#include <string>

namespace {

// Filled by OnGlobal while main waits in its first roundtrip. A pointer still null after that
// means the compositor did not announce the interface: main goes on without a seat, but not
// without a manager.
struct Globals {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    // The first seat announced is kept; a later one matches neither branch and is ignored.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

// libwayland aborts when an event arrives for a null listener entry, so removals need this empty
// handler.
void OnGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemoved};

[[noreturn]] void Fail(const char* message)
{
    std::fprintf(stderr, "virtual-pointer: %s\n", message);
    std::exit(1);
}

std::uint32_t NowMs()
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        Fail("usage: virtual-pointer WIDTH HEIGHT");
    // strtoul gives 0 for text that does not start with a number, so the check for zero below
    // rejects that too.
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (width == 0 || height == 0)
        Fail("WIDTH and HEIGHT must be positive");

    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        Fail("cannot connect to the Wayland display ($WAYLAND_DISPLAY)");
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &globals);
    // Blocks until the announcements have been dispatched to OnGlobal; without it the manager
    // would still be null here.
    wl_display_roundtrip(display);
    if (globals.manager == nullptr)
        Fail("the compositor offers no zwlr_virtual_pointer_manager_v1");
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    // The create request is only queued until this roundtrip sends it; a protocol error comes back
    // as a negative result.
    if (wl_display_roundtrip(display) < 0)
        Fail("the compositor refused a virtual pointer");
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            std::uint32_t x = 0, y = 0;
            // With 800 by 600, "move 799 599" passes and "move 800 0" is refused.
            if (!(words >> x >> y) || x >= width || y >= height) {
                std::cout << "error: move needs X Y inside " << width << "x" << height << std::endl;
                continue;
            }
            // The position is sent as a fraction of the extent: x 400 of width 800 means halfway
            // across.
            zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (command == "click") {
            // Press and release each get their own frame, so they count as two separate events, at
            // the place the last move left the pointer.
            zwlr_virtual_pointer_v1_button(pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, NowMs(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else {
            // An empty line ends up here as well, with an empty command.
            std::cout << "error: unknown command " << command << std::endl;
            continue;
        }
        // Sends the queued requests and waits until the compositor has processed them, which is
        // what lets "ok" vouch for the command.
        if (wl_display_roundtrip(display) < 0)
            Fail("lost the Wayland display");
        std::cout << "ok" << std::endl;
    }

    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
    if (globals.seat != nullptr)
        wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    // The destroy requests are only queued as well; this delivers them before the connection
    // closes.
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
