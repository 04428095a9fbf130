#include "SessionScreen.h"

#include "wayland/PortalScreenSource.h"
#include "x11/ScreenSource.h"

#include <cstdlib>

namespace {

// The name of this session's Wayland desktop, or nullptr outside one.
const char* WaylandDesktop()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset, so the X source is chosen.
    return name != nullptr && *name != '\0' ? name : nullptr;
}

std::unique_ptr<PictureSource> OpenSessionScreen(const std::shared_ptr<ScreenCastPortal>& portal)
{
    if (WaylandDesktop() != nullptr)
        return std::make_unique<PortalScreenSource>(portal);
    return std::make_unique<ScreenSource>();
}

} // namespace

std::function<std::unique_ptr<PictureSource>()> SessionScreens()
{
    return [portal = std::make_shared<ScreenCastPortal>()] { return OpenSessionScreen(portal); };
}

std::string DescribeSessionScreen()
{
    if (const char* desktop = WaylandDesktop())
        return PortalScreenSource::Description(desktop);
    return ScreenSource::Description(nullptr);
}
