/*
 * Stores each frame by writing it whole to a .partial file and renaming that to its final name.
 * Write chooses the name from the naming mode and the count of frames written so far, and
 * WriteWhole turns each failed file operation into an exception.
 */
#include "FrameFolder.h"

#include "Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string NumberedName(const std::string& prefix, std::uint64_t number)
{
    // Six digits are a minimum: 7 gives 000007, while 1234567 keeps all seven. The buffer holds
    // the 20 digits of the largest 64-bit number.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(number));
    return prefix + "-" + digits + ".jpg";
}

void WriteWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    const auto fail = [&path](const char* what) {
        throw EClientError("Cannot " + std::string(what) + " " + path.string() + ": " + std::strerror(errno));
    };
    // A closer of its own type: glibc declares fclose with attributes that decltype(&std::fclose)
    // as a template argument would drop.
    const auto close = [](FILE* open) { std::fclose(open); };
    std::unique_ptr<FILE, decltype(close)> file(std::fopen(path.c_str(), "wb"), close);
    if (!file)
        fail("create");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        fail("write");
    // Buffered bytes may reach the disk only here, so a full disk can first show up at the close.
    // release() keeps the unique_ptr from closing the file a second time.
    if (std::fclose(file.release()) != 0)
        fail("write");
}

} // namespace

FrameFolder::FrameFolder(std::filesystem::path folder, std::string prefix, Naming naming)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), naming_(naming)
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error)
        throw EClientError("Cannot create the folder " + folder_.string() + ": " + error.message());
}

std::filesystem::path FrameFolder::Write(std::span<const std::uint8_t> frame)
{
    const auto path = folder_ / (naming_ == Naming::LatestOnly ? std::string("latest.jpg")
                                                               : NumberedName(prefix_, written_ + 1));
    // Written beside the final name and renamed over it: the rename is atomic.
    auto partial = path;
    // Appended to the full name, as in latest.jpg.partial, so the file does not end in .jpg while
    // it is being written.
    partial += ".partial";
    WriteWhole(partial, frame);
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        throw EClientError("Cannot rename " + partial.string() + " to " + path.string() + ": " + error.message());
    }
    // Counted only after the rename, so a failed write leaves its number to the next frame.
    ++written_;
    return path;
}
