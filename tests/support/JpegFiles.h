#pragma once
// JPEG files taken apart and edited at the byte level: the layout of a file, and the damaged or
// hostile files the tests and the fuzzers' seeds are made of.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One marker segment of a JPEG file: the marker's second byte (0xD8 for SOI...) and the bytes
// after its length field. The entropy-coded data after SOS is not a segment.
struct JpegSegment {
    std::uint8_t Marker = 0;
    std::vector<std::uint8_t> Body;
};

struct JpegLayout {
    std::vector<JpegSegment> Segments; // from SOI to EOI, in file order
    std::size_t BytesAfterEoi = 0;
};

// Splits a file into its segments; throws std::runtime_error on a broken structure.
JpegLayout ParseJpeg(std::span<const std::uint8_t> file);

// Offset of the SOF0/SOF2 marker (its 0xFF byte) in a JPEG file; throws if there is none.
std::size_t FindFrameHeader(std::span<const std::uint8_t> jpeg);

// The same file with the frame header declaring another size; the scan data is left as it was.
std::vector<std::uint8_t> WithDeclaredSize(std::vector<std::uint8_t> jpeg, int width, int height);

// The same file with its first component referring to a quantisation table that is never
// defined: the header parses, decompression fails before the first row.
std::vector<std::uint8_t> WithUndefinedQuantTable(std::vector<std::uint8_t> jpeg);

// A progressive file of a few hundred bytes that declares width x height: a tiny picture's
// scans under a frame header of that size, so every scan passes over the whole declared area.
// Chroma at full resolution (4:4:4) or halved both ways (4:2:0).
std::vector<std::uint8_t> ProgressiveBomb(int width, int height, bool fullChroma);

// The same file with copies of its last scan before the end marker, so it has scans in all.
std::vector<std::uint8_t> WithScans(std::vector<std::uint8_t> jpeg, int scans);

// A single-scan file with a copy of its scan before the end marker: every row decodes, and the
// second start of scan is an error found only when the file is read to its end.
std::vector<std::uint8_t> WithSecondScanBeforeTheEnd(std::vector<std::uint8_t> jpeg);
