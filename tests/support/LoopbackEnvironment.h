#pragma once
// The main window's environment for a test on loopback: the ports given, no name lookups, no
// pauses unless the test brings its own sleeper, and the test's error display in place of boxes.
// The test adds what else it stands in for (the screen, a lookup of its own, the frames shown).

#include "Unit1.h"
#include "WindowStandIns.h"

#include <cstdint>
#include <memory>
#include <utility>

inline TForm1Environment LoopbackEnvironment(std::uint16_t localPort, std::uint16_t serverPort,
                                             std::shared_ptr<ErrorDisplay> errors,
                                             std::shared_ptr<Sleeper> sleeper = std::make_shared<NoPause>())
{
    TForm1Environment environment;
    environment.localPort = localPort;
    environment.serverPort = serverPort;
    environment.lookup = NoNames;
    environment.sleeper = std::move(sleeper);
    environment.errorDisplay = std::move(errors);
    return environment;
}
