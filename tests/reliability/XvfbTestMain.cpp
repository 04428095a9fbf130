// Test main for tests on a real X display: a private Xvfb comes up before the QApplication, which
// then uses the xcb platform on it. Listing the tests needs no display.
#include "XvfbServer.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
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
