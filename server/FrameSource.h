#pragma once
// Where the frames the server sends come from. Each call gives the next frame: the bytes of one
// JPEG file.

#include "ServerOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Throws EClientError when no frame can be had this time (a screen that cannot be grabbed).
    virtual std::vector<std::uint8_t> NextFrame() = 0;
    // For the start-up line, e.g. "test pattern 800x600".
    virtual std::string Description() const = 0;
};

// The source the options choose. Throws EClientError when it cannot be prepared (a folder
// without a usable JPEG file).
std::unique_ptr<FrameSource> MakeFrameSource(const ServerOptions& options);
