#include "jpeg/JpegImage.h"

#include <utility>

void TJPEGImage::LoadFromStream(std::vector<std::uint8_t>& stream)
{
    const JpegHeader header = stream.empty() ? JpegHeader{} : ReadJpegHeader(stream);
    bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(stream));
    stream.clear();
    header_ = header;
}

void TJPEGImage::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    const JpegHeader header = bytes.empty() ? JpegHeader{} : ReadJpegHeader(bytes);
    bytes_ = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    header_ = header;
}

std::span<const std::uint8_t> TJPEGImage::Bytes() const noexcept
{
    if (!bytes_)
        return {};
    return *bytes_;
}
