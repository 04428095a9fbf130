#include "FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// A moved descriptor is closed once, by its last owner, whichever way it was moved.
TEST(FileDescriptor, IsClosedOnceByItsLastOwner)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    const int fd = fds[0];
    {
        FileDescriptor first(fd);
        FileDescriptor second(std::move(first));
        EXPECT_EQ(first.Get(), -1);
        FileDescriptor third(-1);
        third = std::move(second);
        EXPECT_EQ(third.Get(), fd);
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

} // namespace
