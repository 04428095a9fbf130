#pragma once
// A received JPEG file decoded at full size into a QImage, by the program's own decoder.

#include <QImage>

#include <cstdint>
#include <vector>

// Takes the bytes. Throws EJPEG when the file cannot be decoded.
QImage DecodeFrame(std::vector<std::uint8_t> jpeg);
