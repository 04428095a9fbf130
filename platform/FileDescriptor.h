#pragma once
// Owns one file descriptor and closes it with its owner.

#include <unistd.h>

class FileDescriptor {
public:
    // Takes over fd; the caller has checked that it is one.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const noexcept { return fd_; }

private:
    int fd_;
};
