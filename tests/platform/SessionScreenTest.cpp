// The session's screen is chosen by the environment alone, and described without being opened:
// none of these displays exists.
#include "SessionScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets (or, for nullopt, removes) a variable for one case, and puts back what was there.
class EnvironmentVariable {
public:
    // Keeps just the pointer to the name, so the name must outlive the object; the string literals
    // passed below do.
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // The old value is copied into old_ before the variable changes, because setenv and
        // unsetenv may invalidate what getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        // An empty string leaves the variable set but empty, which is not the same as removing it:
        // the row with an empty WAYLAND_DISPLAY needs the former, nullopt gives the latter.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvironmentVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would put the old value back a second time, perhaps after another object had set the
    // variable anew.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SessionScreen, IsTheWaylandDesktopsWhereThereIsOneElseTheXScreensAndSaysSoWithoutOpeningIt)
{
    struct Case {
        const char* name;
        std::optional<std::string> waylandDisplay;
        std::optional<std::string> display;
        std::string description;
    };
    const Case cases[] = {
        {"Wayland, with XWayland beside it", "wayland-7", ":93", "the screen of the Wayland desktop wayland-7 "
                                                                 "(the monitor it grants through its screen-cast portal and PipeWire)"},
        {"Wayland alone", "wayland-7", std::nullopt, "the screen of the Wayland desktop wayland-7 "
                                                     "(the monitor it grants through its screen-cast portal and PipeWire)"},
        {"an empty WAYLAND_DISPLAY is no Wayland desktop", "", ":93",
         "the primary monitor of the X screen :93 (through xcb, with the pointer)"},
        {"X alone", std::nullopt, ":93", "the primary monitor of the X screen :93 (through xcb, with the pointer)"},
        {"no display at all", std::nullopt, std::nullopt,
         "the primary monitor of the X screen (DISPLAY is not set) (through xcb, with the pointer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or removed for each row, so the desktop the tests run on cannot
        // change the outcome. The objects die at the end of the pass, which restores the
        // environment before the next row saves it.
        const EnvironmentVariable wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        const EnvironmentVariable x("DISPLAY", c.display);
        EXPECT_EQ(DescribeSessionScreen(), c.description);
    }
}

} // namespace
