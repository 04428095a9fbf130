// Test main for tests on a real X display: a private Xvfb comes up before the QApplication, which
// then uses the xcb platform on it. Listing the tests needs no display.
#include "LoopFailureListener.h"
#include "OwnNetwork.h"
#include "XvfbServer.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// Qt's xcb platform talks to D-Bus, whose library keeps a buffer to the end of the process; the
// leak checker of the sanitizer build is to judge this program's memory, not that library's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    EnterOwnNetworkWhenAsked(); // first: with the process's one thread
    testing::InitGoogleTest(&argc, argv);
    LoopFailureListener::Install();
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const auto x = std::make_unique<XvfbServer>(1024, 768, 24);
    setenv("DISPLAY", x->DisplayName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
