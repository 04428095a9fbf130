#pragma once
// A fatal assertion inside an event-loop callback (a timer's, a box's) returns from that callback
// only, and the loop would go on waiting for what the test can no longer do, up to the suite's
// timeout. This listener ends the loops at once instead: open dialogs are closed and every running
// loop is told to exit, so the test finishes with its failure. Once the test has ended, loops
// work normally again for the next one.

#include <gtest/gtest.h>

class LoopFailureListener final : public testing::EmptyTestEventListener {
public:
    // Adds the listener to the test run; after testing::InitGoogleTest.
    static void Install();

    void OnTestPartResult(const testing::TestPartResult& result) override;
    void OnTestEnd(const testing::TestInfo& test) override;

private:
    bool loopsEnded_ = false;
};
