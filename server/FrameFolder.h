#pragma once
// Writes frames into a folder: numbered files (prefix-000001.jpg, ...) or one file, latest.jpg,
// replaced by every frame. A file appears under its name only once it is whole, so whoever
// watches the folder never reads half a frame.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

class FrameFolder {
public:
    enum class Naming { Numbered, LatestOnly };

    // Creates the folder when it is missing; throws EClientError when that fails.
    FrameFolder(std::filesystem::path folder, std::string prefix, Naming naming);

    // Writes one frame; returns the file's path. Throws EClientError with the path and the
    // system's reason when the file cannot be written.
    std::filesystem::path Write(std::span<const std::uint8_t> frame);

private:
    std::filesystem::path folder_;
    std::string prefix_;
    Naming naming_;
    std::uint64_t written_ = 0;
};
