#include "Sleeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

// The sleeper asks to be woken early by what it learnt; it must still never end a pause early.
TEST(PreciseSleeper, NeverEndsAPauseBeforeItsLength)
{
    PreciseSleeper sleeper;
    for (int i = 0; i < 20; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        sleeper.Sleep(std::chrono::milliseconds(1));
        ASSERT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1)) << "pause " << i;
    }
}

TEST(WakeUpLead, IsTheSmallestOfTheLastLatenciesWithinItsBound)
{
    using std::chrono::microseconds;
    struct Case {
        const char* what;
        std::vector<microseconds> latencies;
        microseconds lead;
    };
    const std::vector<Case> cases = {
        {"nothing seen yet", {}, microseconds(0)},
        {"the smallest of those seen", {microseconds(90), microseconds(40), microseconds(70)}, microseconds(40)},
        {"a negative latency counts as none", {microseconds(60), microseconds(-5)}, microseconds(0)},
        {"bounded", {microseconds(5000)}, microseconds(500)},
        {"a small one is forgotten after eight newer ones",
         {microseconds(10), microseconds(80), microseconds(81), microseconds(82), microseconds(83),
          microseconds(84), microseconds(85), microseconds(86), microseconds(87)},
         microseconds(80)},
    };
    for (const Case& c : cases) {
        WakeUpLead lead;
        for (const microseconds latency : c.latencies)
            lead.Observe(latency);
        EXPECT_EQ(lead.Lead(), c.lead) << c.what;
    }
}

} // namespace
