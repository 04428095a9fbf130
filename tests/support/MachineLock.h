#pragma once
// A lock that every process of the machine that takes the same name shares (flock on a file in
// the temporary folder), held from construction to destruction: for what two copies of the suite
// must not do at once, as standing up a desktop as the same user with the same home.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

class MachineLock {
public:
    // Waits for the lock as long as another holder keeps it.
    explicit MachineLock(const std::string& name)
    {
        const std::string path = (std::filesystem::temp_directory_path() / (name + ".lock")).string();
        // Close on exec: nothing this process starts may hold the lock after it.
        fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                close(fd_);
                throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
            }
        }
    }
    ~MachineLock() { close(fd_); }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // For a process that is to hold the lock with this one (CleanupAfterDeath's held).
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};
