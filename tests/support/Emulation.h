#pragma once
// Whether this program's code is run by a user-mode emulator (qemu-user through binfmt_misc, as a
// root of another architecture is run here) rather than by the processor it was built for. Such
// an emulator passes on a few kernel features wrongly or not at all; a test that needs one asks
// this, beside the feature itself where that can be tried, and is skipped with the reason, so on
// the real processor every test runs.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

// "run by the emulator PATH" when emulated, none otherwise. The kernel's /proc/self/exe is the
// program it runs, which under binfmt_misc is the emulator; the emulator answers an open of that
// name with the emulated program instead, but not one made through a descriptor of /proc, which
// it does not recognise. On the real processor both are the same file.
inline std::optional<std::string> UnderEmulation()
{
    const int shown = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const int proc = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int real = proc < 0 ? -1 : openat(proc, "self/exe", O_RDONLY | O_CLOEXEC);
    struct stat shownFile{}, realFile{};
    const bool differ = shown >= 0 && real >= 0 && fstat(shown, &shownFile) == 0 && fstat(real, &realFile) == 0 &&
                        (shownFile.st_dev != realFile.st_dev || shownFile.st_ino != realFile.st_ino);
    std::optional<std::string> reason;
    if (differ) {
        char path[PATH_MAX];
        const ssize_t length = readlinkat(proc, "self/exe", path, sizeof path);
        reason = "run by the emulator " + (length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "");
    }
    for (const int descriptor : {shown, proc, real})
        if (descriptor >= 0)
            close(descriptor);
    return reason;
}
