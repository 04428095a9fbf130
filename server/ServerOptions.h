#pragma once
// The command line of client-server.

#include "FrameRecords.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

enum class FrameSourceKind { Pattern, Screen, Folder };

struct ServerOptions {
    std::uint32_t listenAddress = 0;        // network byte order; 0 is every IPv4 address
    std::uint16_t port = ServerPort;        // where clients send to
    std::uint16_t clientPort = LocalPort;   // where frames for a client go
    std::optional<std::filesystem::path> saveFolder;
    bool latestOnly = false;
    bool view = false;                      // a window that shows the frames clients send
    FrameSourceKind source = FrameSourceKind::Pattern;
    std::filesystem::path sourceFolder;
    int patternWidth = 800;
    int patternHeight = 600;
    int framesPerSecond = 5;
    std::chrono::milliseconds chunkPause{ChunkPause};
    std::optional<std::filesystem::path> keepSentFolder;
};

struct HelpRequested {};

// A command line that cannot be used; the message says what is wrong with it.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// arguments without the program name. Throws OptionError.
std::variant<ServerOptions, HelpRequested> ParseServerOptions(const std::vector<std::string>& arguments);

std::string HelpText();
