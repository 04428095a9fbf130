#include "FolderFrames.h"

#include "Errors.h"
#include "FrameReassembly.h"
#include "jpeg/JpegHeader.h"

#include <algorithm>
#include <fstream>

namespace {

bool IsJpegName(const std::filesystem::path& path)
{
    // Lower-cased before comparing, so PHOTO.JPG counts. A file named just .jpg has no extension
    // for std::filesystem and is passed over.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg";
}

std::vector<std::uint8_t> ReadFrameFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw EClientError("Cannot read " + path.string() + ": " + error.message());
    // What a client accepts as one frame.
    if (size > static_cast<std::uintmax_t>(MaxFrameSize))
        throw EClientError(path.string() + " is too large to send as one frame (" + std::to_string(size) +
                           " bytes, at most " + std::to_string(MaxFrameSize) + ")");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream file(path, std::ios::binary);
    // This also catches a file that would not open, as reading from a failed stream fails, and one
    // that has become shorter since its size was taken.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw EClientError("Cannot read " + path.string());
    try {
        ReadJpegHeader(bytes);
    } catch (const EJPEG& jpegError) {
        throw EClientError(path.string() + " is not a JPEG file a client can show (" + jpegError.what() + ")");
    }
    return bytes;
}

} // namespace

FolderFrames::FolderFrames(const std::filesystem::path& folder) : folder_(folder)
{
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && IsJpegName(entry.path()))
            names.push_back(entry.path());
    if (error)
        throw EClientError("Cannot read the folder " + folder.string() + ": " + error.message());
    if (names.empty())
        throw EClientError("The folder " + folder.string() + " holds no .jpg or .jpeg file");
    // Directory order is unspecified. Paths compare character by character, so 10.jpg comes before
    // 2.jpg.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        frames_.push_back(ReadFrameFile(name));
}

std::vector<std::uint8_t> FolderFrames::NextFrame()
{
    const auto& frame = frames_[next_];
    // With three files next_ goes 0, 1, 2, 0. The constructor refuses an empty folder, so the
    // divisor is never zero.
    next_ = (next_ + 1) % frames_.size();
    return frame;
}

std::string FolderFrames::Description() const
{
    return std::to_string(frames_.size()) + " JPEG files from " + folder_.string();
}
