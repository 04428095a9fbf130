// Test main for tests that need a QApplication. gtest_discover_tests runs the binary without the
// test's environment, so the platform is chosen here: offscreen unless the caller set one.
#include "LoopFailureListener.h"
#include "OwnNetwork.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    EnterOwnNetworkWhenAsked(); // first: with the process's one thread
    if (std::getenv("QT_QPA_PLATFORM") == nullptr || *std::getenv("QT_QPA_PLATFORM") == '\0')
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    LoopFailureListener::Install();
    return RUN_ALL_TESTS();
}
