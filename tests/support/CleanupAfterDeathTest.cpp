#include "CleanupAfterDeath.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Ending { Killed, Dismissed };

// What reaches the FIFO within timeout, once something has: everything written by then.
std::string Arrived(int fifo, int timeoutMs)
{
    std::string text;
    pollfd ready{fifo, POLLIN, 0};
    for (int wait = timeoutMs; poll(&ready, 1, wait) == 1; wait = 200) {
        char buffer[64];
        const ssize_t got = read(fifo, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

TEST(CleanupAfterDeath, RunsWhenTheProcessIsKilledAndNotOnceItIsDismissed)
{
    const struct {
        Ending ending;
        const char* arrives;
    } cases[] = {
        // SIGKILL: no destructor runs; the watcher outlives its process and cleans up.
        {Ending::Killed, "cleaned up\n"},
        // The process writes once the dismissal has returned: the watcher has ended by then.
        {Ending::Dismissed, "dismissed\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arrives);
        const TempFolder folder;
        const std::string fifoPath = (folder / "fifo").string();
        ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
        // Read and write, so the test's end never sees an end of file while no writer is there.
        const int fifo = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            {
                const CleanupAfterDeath guard("echo cleaned up >'" + fifoPath + "'");
                if (test.ending == Ending::Killed)
                    kill(getpid(), SIGKILL);
            }
            const int writer = open(fifoPath.c_str(), O_WRONLY);
            [[maybe_unused]] const ssize_t written = write(writer, "dismissed\n", 10);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(Arrived(fifo, 10000), test.arrives);
        close(fifo);
    }
}

TEST(CleanupAfterDeath, AHeldLockStaysTakenUntilTheCleanupIsOver)
{
    const TempFolder folder;
    const std::string done = (folder / "done").string(), release = (folder / "release").string();
    ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    const int doneEnd = open(done.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int releaseEnd = open(release.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(doneEnd, 0);
    ASSERT_GE(releaseEnd, 0);
    const std::string lockPath = (folder / "lock").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int lock = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        flock(lock, LOCK_EX);
        // The cleanup says it runs, then waits to be let go.
        const CleanupAfterDeath guard("echo cleaning up >'" + done + "'; read -r _ <'" + release + "'", lock);
        kill(getpid(), SIGKILL);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_EQ(Arrived(doneEnd, 10000), "cleaning up\n");
    const int lock = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_NE(flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock went with the process, before its cleanup";
    ASSERT_EQ(write(releaseEnd, "\n", 1), 1);
    EXPECT_EQ(flock(lock, LOCK_EX), 0); // once the watcher has ended
    close(lock);
    close(releaseEnd);
    close(doneEnd);
}
