#pragma once
// What the end-to-end tests on a desktop wait for and read: a condition polled until a time
// limit, and the frames client-server --save wrote.

#include "Files.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The frames the server wrote, in the order it wrote them.
inline std::map<std::string, std::vector<std::uint8_t>> SavedFrames(const std::filesystem::path& folder)
{
    std::map<std::string, std::vector<std::uint8_t>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".jpg")
            frames.emplace(entry.path().filename().string(), ReadBytes(entry.path()));
    return frames;
}

inline std::size_t CountSaved(const std::filesystem::path& folder) { return SavedFrames(folder).size(); }
