#pragma once
// Frames from a folder of JPEG files (.jpg or .jpeg), in name order, over and over. Every file is
// read and checked once, at the start, so a bad file is reported before anything is sent.

#include "FrameSource.h"

#include <filesystem>

class FolderFrames final : public FrameSource {
public:
    // Throws EClientError: no such folder, no JPEG file in it, or a file that cannot be read,
    // is no JPEG file, or is too large to send.
    explicit FolderFrames(const std::filesystem::path& folder);

    std::vector<std::uint8_t> NextFrame() override;
    std::string Description() const override;

private:
    std::filesystem::path folder_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::size_t next_ = 0;
};
