#pragma once
// The frames a test run left in a folder.

#include "Files.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

inline std::size_t CountFrameFiles(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().extension() == ".jpg" ? 1 : 0;
    return count;
}

// Every .jpg file in the folder, as bytes; equal files count once.
inline std::set<std::vector<std::uint8_t>> FramesIn(const std::filesystem::path& folder)
{
    std::set<std::vector<std::uint8_t>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".jpg")
            frames.insert(ReadBytes(entry.path()));
    return frames;
}
