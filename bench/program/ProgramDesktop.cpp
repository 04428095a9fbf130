#include "ProgramDesktop.h"

#include "DisplayEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// The server is declared before the painter, so it is up when the painter connects and outlives
// it.
BusyDesktop::BusyDesktop(const OwnedBitmap& picture) : server_(Width, Height, 24), painter_(server_.DisplayName())
{
    painter_.PutBgrxImage(picture.Storage, Width, Height);
    painter_.Sync();
}

DisplayChild::DisplayChild(const std::vector<std::string>& command, const std::string& display,
                           const std::string& logPath)
    : process_(command, {.environment = DisplayEnvironment(display, true), .output = {"/dev/null", logPath}})
{
}

double DisplayChild::StatusMiB(const std::string& field) const
{
    // A line such as "VmHWM:   204800 kB" gives 200.0: stod skips the blanks and stops at the
    // unit, and 1024 kB make one MiB.
    std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    throw std::runtime_error("no " + field + " for process " + std::to_string(Pid()));
}

MapWatch::MapWatch(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
{
    if (xcb_connection_has_error(connection_)) {
        // A throwing constructor gets no destructor call, and xcb needs even a failed connection
        // released.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The check waits for the server's answer, so the subscription is in force when the
    // constructor returns.
    std::free(xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask)));
}

MapWatch::~MapWatch() { xcb_disconnect(connection_); }

BenchClock::time_point MapWatch::WaitForMap(std::chrono::seconds limit)
{
    const auto deadline = BenchClock::now() + limit;
    while (BenchClock::now() < deadline) {
        // Empties xcb's own queue before sleeping, as poll cannot see events already read from the
        // socket.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit only marks events sent by another client.
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
                return BenchClock::now();
        }
        pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
        // Input ends the wait early; the 10 ms cap lets the deadline be checked on a quiet
        // display.
        poll(&wait, 1, 10);
    }
    throw std::runtime_error("no window was mapped within " + std::to_string(limit.count()) + " s");
}

void Xdotool(const std::string& display, const std::string& arguments)
{
    // Through a shell, for the command substitution of ClientWindowWord.
    ChildProcess xdotool({"sh", "-c", "xdotool " + arguments}, {.environment = DisplayEnvironment(display, false)});
    // The shell's status is that of xdotool itself, not of a search inside the substitution.
    if (ExitCode(xdotool.Wait()) != 0)
        throw std::runtime_error("xdotool " + arguments + " failed");
}
