#pragma once
// Whether a window could be opened: checked before the toolkit starts, which would otherwise
// abort the process when it finds no display.

#include <optional>
#include <string>

// None when a display can be reached (or the toolkit is told to use a platform that needs none,
// such as offscreen); otherwise the reason, for the user. Where the toolkit's platform is not
// chosen, it is set to the kind of display that answered.
std::optional<std::string> DisplayUnreachable();
