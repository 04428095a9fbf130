#pragma once
// Pauses that do not pause: a frame goes out at once, for tests that look at what is sent, not when.

#include "Sleeper.h"

#include <chrono>

struct NoPause final : Sleeper {
    void Sleep(std::chrono::microseconds) override {}
};
