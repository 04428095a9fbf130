#pragma once
// The environment for a child program that is an X client of a given display: this process's
// own, with DISPLAY replaced and, for Qt programs, the xcb platform chosen, so that a test's own
// offscreen setting does not reach the child.

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h> // environ

class DisplayEnvironment {
public:
    DisplayEnvironment(const std::string& display, bool qtOnXcb)
    {
        for (char** e = environ; *e != nullptr; ++e) {
            const bool replaced = std::strncmp(*e, "DISPLAY=", 8) == 0 ||
                                  (qtOnXcb && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) == 0);
            if (!replaced)
                entries_.emplace_back(*e);
        }
        entries_.push_back("DISPLAY=" + display);
        if (qtOnXcb)
            entries_.push_back("QT_QPA_PLATFORM=xcb");
        for (std::string& entry : entries_)
            pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    DisplayEnvironment(const DisplayEnvironment&) = delete;
    DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;

    // For posix_spawn's envp; valid while this object lives.
    char** Pointers() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};
