// stamped-animator: a full-screen window drawn in shared memory, its draw time stamped into the
// top left corner of every picture (PictureStamp.h).
//   stamped-animator          redraws the whole screen at every frame the compositor asks for
//                             (its refresh rate: 60 a second headless), busy pictures in turn
//   stamped-animator still    draws one plain picture, then another at each line read from
//                             stdin, answering "drawn N" once the compositor has shown picture N
// Prints "ready" once its first picture is on screen; ends at the end of its input (still) or
// when the compositor goes.

#include "PictureStamp.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <array>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* message)
{
    std::fprintf(stderr, "stamped-animator: %s\n", message);
    std::exit(1);
}

// One third of the shared pixel memory. It is busy from the moment Draw attaches it until the
// compositor's release event; the compositor may be reading the pixels in between, so nothing may
// be written there.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* pixels = nullptr;
    bool busy = false;
};

struct Animator {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_surface* surface = nullptr;
    int width = 0;
    int height = 0;
    bool configured = false;
    bool still = false;
    // Each element's address is handed to its release listener, so the Animator must stay where it
    // is once MakeBuffers has run.
    std::array<Buffer, 3> buffers;
    std::array<std::vector<std::uint8_t>, 3> busyPictures;  // what animation cycles through
    // While Draw runs this is the index of the picture being drawn; afterwards the newest picture
    // is shown - 1.
    int shown = 0;            // pictures drawn
    int onScreen = -1;        // the last picture the compositor has shown
    bool frameDue = false;    // a frame callback is pending
    std::size_t Stride() const { return static_cast<std::size_t>(width) * 4; }
};

// Runs during the roundtrip in main, once for each interface the compositor announces. What is not
// announced stays null, which main checks afterwards. wl_compositor is bound at version 4 because
// wl_surface_damage_buffer, used in Draw, exists only from that version on.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto* a = static_cast<Animator*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        a->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        a->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        a->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void OnGlobalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemoved};

// A compositor may treat a client that leaves pings unanswered as hung.
void OnPing(void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener ShellListener = {OnPing};

// Closes a configure sequence: the toplevel's size event comes before it, so width and height are
// settled when configured ends the wait in main. The acknowledgement has to precede the commit of
// the first picture.
void OnSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial)
{
    xdg_surface_ack_configure(surface, serial);
    static_cast<Animator*>(data)->configured = true;
}
const xdg_surface_listener SurfaceListener = {OnSurfaceConfigure};

void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*)
{
    auto* a = static_cast<Animator*>(data);
    // Only the first real size counts, since the buffers are made once for it and later sizes are
    // ignored. A size of 0x0 leaves the choice to the client; width then stays 0 and main puts in
    // its default.
    if (width > 0 && height > 0 && a->width == 0) {
        a->width = width;
        a->height = height;
    }
}
void OnToplevelClose(void*, xdg_toplevel*) { std::exit(0); }
// Bound at version 1: the later events never come.
const xdg_toplevel_listener ToplevelListener = {OnToplevelConfigure, OnToplevelClose, nullptr, nullptr};

void OnRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener BufferListener = {OnRelease};

// Cuts one shared memory file into three equal pictures, so it needs the final width and height.
// At 1920x1080 the stride is 7680 and a picture 8294400 bytes, which puts the buffers at offsets
// 0, 8294400 and 16588800.
void MakeBuffers(Animator& a)
{
    const std::size_t size = a.Stride() * static_cast<std::size_t>(a.height);
    const int memory = memfd_create("stamped-animator", MFD_CLOEXEC);
    if (memory < 0 || ftruncate(memory, static_cast<off_t>(size * a.buffers.size())) != 0)
        Fail("cannot make shared memory");
    auto* all = static_cast<std::uint8_t*>(
        mmap(nullptr, size * a.buffers.size(), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
    if (all == MAP_FAILED)
        Fail("cannot map shared memory");
    wl_shm_pool* pool = wl_shm_create_pool(a.shm, memory, static_cast<std::int32_t>(size * a.buffers.size()));
    for (std::size_t i = 0; i < a.buffers.size(); ++i) {
        Buffer& b = a.buffers[i];
        b.pixels = all + i * size;
        b.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * size), a.width, a.height,
                                             static_cast<std::int32_t>(a.Stride()), WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(b.buffer, &BufferListener, &b);
    }
    // The buffers keep the pool's memory alive and the mapping outlives its descriptor, so both
    // can go now.
    wl_shm_pool_destroy(pool);
    close(memory);
}

// A busy desktop-like picture: gradients, a grid of coloured tiles with edges, different for each k.
std::vector<std::uint8_t> BusyPicture(const Animator& a, int k)
{
    std::vector<std::uint8_t> pixels(a.Stride() * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            std::uint8_t* p = pixels.data() + y * a.Stride() + x * 4;
            // The tile number picks the colours. For x = 100, y = 90, k = 1 it is (2 + 2 * 3 + 7)
            // % 11 = 4. Sums beyond 255 in the channels below wrap around in the cast.
            const int tile = (x / 48 + y / 40 * 3 + k * 7) % 11;
            const bool edge = x % 48 < 2 || y % 40 < 2 || (x + y + k * 5) % 97 < 3;
            p[0] = static_cast<std::uint8_t>(edge ? 20 : (x / 8 + tile * 23 + k * 60));
            p[1] = static_cast<std::uint8_t>(edge ? 20 : (y / 5 + tile * 41));
            p[2] = static_cast<std::uint8_t>(edge ? 230 : ((x + y) / 12 + tile * 17 + k * 90));
            p[3] = 0;
        }
    return pixels;
}

// A plain picture for a still screen: one colour and a block whose place and colour say which.
void PlainPicture(const Animator& a, int k, std::uint8_t* pixels)
{
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            std::uint8_t* p = pixels + y * a.Stride() + x * 4;
            // The block moves 130 pixels right per picture and starts over at 1400: picture 0 has
            // it at x 200 to 399, picture 1 at 330 to 529, picture 11 at 230 to 429. Its rows, 300
            // to 499, stay clear of the stamp in the top 16.
            const bool block = x >= 200 + k * 130 % 1400 && x < 400 + k * 130 % 1400 && y >= 300 && y < 500;
            p[0] = block ? static_cast<std::uint8_t>(40 * k) : 90;
            p[1] = block ? 200 : 60;
            p[2] = block ? static_cast<std::uint8_t>(255 - 30 * k) : 30;
            p[3] = 0;
        }
}

// Declared ahead because Draw and OnFrameDone refer to each other.
void Draw(Animator& a);

// Takes the newest picture as the one shown, which holds because one frame callback at most is
// outstanding: the animation draws its next picture only from here, and still mode waits for
// onScreen before drawing again. Drawing here is what keeps the animation going.
void OnFrameDone(void* data, wl_callback* callback, std::uint32_t)
{
    wl_callback_destroy(callback);
    auto* a = static_cast<Animator*>(data);
    a->frameDue = false;
    a->onScreen = a->shown - 1;
    if (!a->still)
        Draw(*a);
}
const wl_callback_listener FrameListener = {OnFrameDone};

void Draw(Animator& a)
{
    Buffer* free = nullptr;
    for (Buffer& b : a.buffers)
        if (!b.busy) {
            free = &b;
            break;
        }
    if (free == nullptr)
        Fail("the compositor holds every buffer");
    if (a.still)
        PlainPicture(a, a.shown, free->pixels);
    else
        std::memcpy(free->pixels, a.busyPictures[a.shown % 3].data(), a.busyPictures[0].size());
    // Stamped after the picture is filled in, which would otherwise overwrite it. The stamp covers
    // 1280x16 pixels without checking bounds, so the window must be at least that large.
    picture_stamp::Write(free->pixels, a.Stride(), picture_stamp::NowMs());
    free->busy = true;
    wl_surface_attach(a.surface, free->buffer, 0, 0);
    wl_surface_damage_buffer(a.surface, 0, 0, a.width, a.height);
    // The frame request belongs to the state the next commit applies, so it has to come before
    // that commit to report on this picture.
    wl_callback_add_listener(wl_surface_frame(a.surface), &FrameListener, &a);
    a.frameDue = true;
    wl_surface_commit(a.surface);
    ++a.shown;
}

} // namespace

int main(int argc, char** argv)
{
    Animator a;
    a.still = argc == 2 && std::strcmp(argv[1], "still") == 0;
    if (argc > 2 || (argc == 2 && !a.still))
        Fail("usage: stamped-animator [still]");
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        Fail("cannot connect to the Wayland display ($WAYLAND_DISPLAY)");
    wl_registry_add_listener(wl_display_get_registry(display), &RegistryListener, &a);
    wl_display_roundtrip(display);
    if (a.compositor == nullptr || a.shm == nullptr || a.shell == nullptr)
        Fail("the compositor offers no wl_compositor, wl_shm or xdg_wm_base");
    xdg_wm_base_add_listener(a.shell, &ShellListener, nullptr);
    a.surface = wl_compositor_create_surface(a.compositor);
    xdg_surface* surface = xdg_wm_base_get_xdg_surface(a.shell, a.surface);
    xdg_surface_add_listener(surface, &SurfaceListener, &a);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_add_listener(toplevel, &ToplevelListener, &a);
    xdg_toplevel_set_title(toplevel, "stamped-animator");
    xdg_toplevel_set_app_id(toplevel, "stamped-animator");
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    // A commit without a buffer asks for the first configure; xdg-shell forbids attaching a buffer
    // before that has been acknowledged.
    wl_surface_commit(a.surface);
    while (!a.configured)
        if (wl_display_dispatch(display) < 0)
            Fail("the compositor went away");
    if (a.width == 0) {
        a.width = 1920;
        a.height = 1080;
    }
    MakeBuffers(a);
    // Prepared beforehand, so that a frame costs one copy rather than a computation for each
    // pixel.
    if (!a.still)
        for (int k = 0; k < 3; ++k)
            a.busyPictures[k] = BusyPicture(a, k);
    Draw(a);
    while (a.onScreen < 0)
        if (wl_display_dispatch(display) < 0)
            Fail("the compositor went away");
    std::printf("ready\n");
    std::fflush(stdout);

    if (!a.still) {
        // All further drawing happens in OnFrameDone, called from this dispatch, until the
        // connection fails.
        while (wl_display_dispatch(display) >= 0) {
        }
        return 0;
    }
    // Still: the display and stdin both watched, a picture drawn for each line.
    std::string pending;
    for (;;) {
        // Requests queued by the listeners, such as a pong, would otherwise sit unsent while poll
        // blocks.
        wl_display_flush(display);
        pollfd watched[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            Fail("poll failed");
        if ((watched[0].revents & POLLIN) != 0 && wl_display_dispatch(display) < 0)
            return 0;
        if ((watched[0].revents & (POLLERR | POLLHUP)) != 0)
            return 0;
        if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[256];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                return 0;
            // Only newlines count, so a line split over two reads still draws once, and several
            // lines in one read are drawn and answered in turn.
            for (ssize_t i = 0; i < got; ++i)
                if (chunk[i] == '\n') {
                    Draw(a);
                    // Picture 0 was drawn before "ready", so the first line is answered with
                    // "drawn 1".
                    const int want = a.shown - 1;
                    while (a.onScreen < want)
                        if (wl_display_dispatch(display) < 0)
                            return 0;
                    std::printf("drawn %d\n", want);
                    std::fflush(stdout);
                }
        }
    }
}
