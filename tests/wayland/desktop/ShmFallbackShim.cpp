// Loaded into xdg-desktop-portal-wlr alone (LD_PRELOAD) on machines without a GPU. That backend
// checks the version of its own ScreenCast interface where it means the compositor's screencopy
// version, so it insists on DMA-BUF buffers, which a software renderer never offers, and every
// Start fails. Registering the interface with version 2 makes it fall back to shared memory.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

using AddObjectVtable = int (*)(sd_bus*, sd_bus_slot**, const char*, const char*, const sd_bus_vtable*, void*);

constexpr const char* ScreenCastInterface = "org.freedesktop.impl.portal.ScreenCast";
constexpr std::uint32_t SharedMemoryVersion = 2;

void LowerScreenCastVersion(const sd_bus_vtable* vtable, void* userdata)
{
    // Entries are element_size apart, as the first one says; the list ends with an end marker.
    const std::size_t step = vtable->x.start.element_size;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(vtable);
    for (std::size_t at = step;; at += step) {
        const auto* entry = reinterpret_cast<const sd_bus_vtable*>(bytes + at);
        if (entry->type == _SD_BUS_VTABLE_END)
            break;
        if (entry->type == _SD_BUS_VTABLE_PROPERTY && std::strcmp(entry->x.property.member, "version") == 0 &&
            std::strcmp(entry->x.property.signature, "u") == 0 && userdata != nullptr) {
            std::uint32_t* version = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(userdata) +
                                                                      entry->x.property.offset);
            std::fprintf(stderr, "shm fallback: ScreenCast version %u registered as %u\n", *version,
                         SharedMemoryVersion);
            *version = SharedMemoryVersion;
        }
    }
}

} // namespace

extern "C" int sd_bus_add_object_vtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface,
                                        const sd_bus_vtable* vtable, void* userdata)
{
    static const auto next = reinterpret_cast<AddObjectVtable>(dlsym(RTLD_NEXT, "sd_bus_add_object_vtable"));
    if (next == nullptr) {
        std::fprintf(stderr, "shm fallback: sd_bus_add_object_vtable not found: %s\n", dlerror());
        return -ENOSYS;
    }
    if (interface != nullptr && std::strcmp(interface, ScreenCastInterface) == 0)
        LowerScreenCastVersion(vtable, userdata);
    return next(bus, slot, path, interface, vtable, userdata);
}
