// The test main's listener (LoopFailureListener): a failure inside an event loop ends its test.
#include "ErrorDisplay.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The next three run only as a child of the test after them: the first two fail on purpose
// inside an event loop's callback, the third shows that loops work again after them.
TEST(LoopFailure, DISABLED_FailsInsideAnErrorBox)
{
    QTimer::singleShot(100, [] { FAIL() << "failed inside the box"; });
    MessageBoxErrorDisplay().ShowError("a box nobody closes");
}

TEST(LoopFailure, DISABLED_FailsInsideALoop)
{
    QEventLoop loop;
    QTimer::singleShot(100, [] { FAIL() << "failed inside the loop"; });
    loop.exec();
}

TEST(LoopFailure, DISABLED_LoopsRunAgainAfterwards)
{
    QEventLoop loop;
    bool timerRan = false;
    QTimer::singleShot(50, [&] {
        timerRan = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(timerRan);
}

TEST(LoopFailure, AnAssertionThatFailsInsideAnEventLoopEndsItsTestAtOnce)
{
    std::array<char, 4096> self{};
    ASSERT_GT(readlink("/proc/self/exe", self.data(), self.size() - 1), 0);
    // A hang would end at timeout's limit, with status 124.
    const std::string command = std::string("timeout 60 ") + self.data() +
                                " --gtest_filter='LoopFailure.DISABLED_*' --gtest_also_run_disabled_tests 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    for (const char* line : {"failed inside the box", "failed inside the loop",
                             "[  FAILED  ] LoopFailure.DISABLED_FailsInsideAnErrorBox",
                             "[  FAILED  ] LoopFailure.DISABLED_FailsInsideALoop",
                             "[       OK ] LoopFailure.DISABLED_LoopsRunAgainAfterwards"})
        EXPECT_NE(output.find(line), std::string::npos) << line << " not in:\n" << output;
}
