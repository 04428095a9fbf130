#pragma once
// Owns one file descriptor and closes it with its owner; moving hands the descriptor on.

#include <unistd.h>
#include <utility>

class FileDescriptor {
public:
    // Takes over fd; the caller has checked that it is one.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int Get() const noexcept { return fd_; }

private:
    void Close() noexcept
    {
        if (fd_ >= 0)
            close(fd_);
    }

    int fd_;
};
