#pragma once
// Whole files read at once: what a program wrote, to compare or to show in a failure. A file that
// cannot be read reads as empty, which the comparison then reports. And whole files written at
// once, for a program to read.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Closes a popen pipe held in a unique_ptr. A type of its own: glibc declares pclose with
// attributes that decltype(&pclose) as a template argument would drop, and gcc warns of it.
struct PipeCloser {
    void operator()(FILE* pipe) const noexcept { pclose(pipe); }
};
