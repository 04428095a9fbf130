/*
 * Takes JPEG files apart into segments and makes altered ones for tests. ParseJpeg and FindScans
 * both rest on WalkSegments, which hands each segment's offsets to a visitor. The With functions
 * take a file by value, change header bytes or repeat a scan, and return the result, leaving the
 * compressed data as it was.
 */
#include "JpegFiles.h"

#include "ReferenceJpeg.h"
#include "TestPictures.h"

#include <stdexcept>
#include <string>

namespace {

// Where a segment lies: from its marker's 0xFF to the end of its body, for SOS to the end of the
// entropy-coded data after it.
struct SegmentSpan {
    std::uint8_t Marker;
    std::size_t Begin;
    // Past the marker and the two length bytes. SOI and EOI have neither length nor body, so there
    // the three later offsets are equal.
    std::size_t BodyBegin;
    std::size_t BodyEnd;
    std::size_t End;
};

// Walks the segments from SOI to EOI; throws on a broken structure. Returns the offset after EOI.
template <typename Visit>
std::size_t WalkSegments(std::span<const std::uint8_t> file, const Visit& visit)
{
    std::size_t at = 0;
    // Called before reading ahead; throws when fewer than that many bytes remain from the current
    // offset.
    auto need = [&](std::size_t bytes) {
        if (at + bytes > file.size())
            throw std::runtime_error("JPEG file cut off at byte " + std::to_string(at));
    };
    need(2);
    if (file[0] != 0xFF || file[1] != 0xD8)
        throw std::runtime_error("no SOI at the start");
    visit(SegmentSpan{0xD8, 0, 2, 2, 2});
    at = 2;
    for (;;) {
        need(2);
        if (file[at] != 0xFF)
            throw std::runtime_error("no marker at byte " + std::to_string(at));
        const std::uint8_t marker = file[at + 1];
        const std::size_t begin = at;
        at += 2;
        if (marker == 0xD9) {
            visit(SegmentSpan{marker, begin, at, at, at});
            return at;
        }
        need(2);
        // Big-endian, and counting its own two bytes: 00 43 means 67, so a body of 65 bytes.
        const std::size_t length = static_cast<std::size_t>(file[at]) << 8 | file[at + 1];
        need(length);
        const std::size_t bodyBegin = at + 2, bodyEnd = at + length;
        at = bodyEnd;
        // FF 00 and FF D0 to FF D7 are stepped over, while FF D9 or FF C4 ends the scan. If the
        // file runs out first, the scan is still visited and the next need(2) throws.
        if (marker == 0xDA) {
            // Entropy-coded data: 0xFF is followed by a stuffed 0x00 or a restart marker, or ends it.
            while (at + 1 < file.size() &&
                   !(file[at] == 0xFF && file[at + 1] != 0x00 && (file[at + 1] < 0xD0 || file[at + 1] > 0xD7)))
                ++at;
        }
        visit(SegmentSpan{marker, begin, bodyBegin, bodyEnd, at});
    }
}

std::vector<SegmentSpan> FindScans(std::span<const std::uint8_t> jpeg)
{
    std::vector<SegmentSpan> scans;
    WalkSegments(jpeg, [&](const SegmentSpan& segment) {
        if (segment.Marker == 0xDA)
            scans.push_back(segment);
    });
    return scans;
}

// Inserts copies of the given scan just before the end marker.
std::vector<std::uint8_t> WithCopiesOfScan(std::vector<std::uint8_t> jpeg, SegmentSpan scan, int copies)
{
    // Copied out first, because the insertion below may move the bytes the offsets refer to.
    const std::vector<std::uint8_t> segment(jpeg.begin() + static_cast<std::ptrdiff_t>(scan.Begin),
                                            jpeg.begin() + static_cast<std::ptrdiff_t>(scan.End));
    std::vector<std::uint8_t> repeated;
    for (int i = 0; i < copies; ++i)
        repeated.insert(repeated.end(), segment.begin(), segment.end());
    // Assumes EOI is the last two bytes. In a 500-byte file with a scan from 300 to 498, two
    // copies add 396 bytes at 498, giving 896 with EOI still last.
    jpeg.insert(jpeg.end() - 2, repeated.begin(), repeated.end());
    return jpeg;
}

} // namespace

JpegLayout ParseJpeg(std::span<const std::uint8_t> file)
{
    JpegLayout layout;
    const std::size_t end = WalkSegments(file, [&](const SegmentSpan& segment) {
        layout.Segments.push_back({segment.Marker, std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(segment.BodyBegin),
                                                                             file.begin() + static_cast<std::ptrdiff_t>(segment.BodyEnd))});
    });
    // In a 1000-byte file whose EOI begins at 990, the walk returns 992 and 8 bytes are left over.
    layout.BytesAfterEoi = file.size() - end;
    return layout;
}

std::size_t FindFrameHeader(std::span<const std::uint8_t> jpeg)
{
    // Writing i + 1 < size instead of i < size - 1 keeps an empty file from wrapping the unsigned
    // size around.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return i;
    throw std::runtime_error("no SOF0/SOF2 marker in the test file");
}

// SOF layout after the marker: length (2), precision (1), height (2), width (2), components (1),
// then per component: id (1), sampling (1), quantisation table (1).
std::vector<std::uint8_t> WithDeclaredSize(std::vector<std::uint8_t> jpeg, int width, int height)
{
    const std::size_t sof = FindFrameHeader(jpeg);
    // The height follows the marker (2), length (2) and precision (1). Both sizes are big-endian
    // 16-bit: 600 is stored as 02 58, and higher bits are dropped.
    jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

std::vector<std::uint8_t> WithUndefinedQuantTable(std::vector<std::uint8_t> jpeg)
{
    const std::size_t sof = FindFrameHeader(jpeg);
    // The first component begins at offset 10 with its id, then sampling at 11 and its table
    // number at 12. The file must not define table 3 itself, or the reference would be valid.
    jpeg[sof + 12] = 3;
    return jpeg;
}

std::vector<std::uint8_t> ProgressiveBomb(int width, int height, bool fullChroma)
{
    // Only the header's size is rewritten, so declaring 8000x8000 promises 64 million pixels from
    // the data of a 16x16 picture.
    return WithDeclaredSize(EncodeJpeg(MakeNoisyPicture(16, 16, 3), 20, true, fullChroma), width, height);
}

std::vector<std::uint8_t> WithScans(std::vector<std::uint8_t> jpeg, int scans)
{
    const std::vector<SegmentSpan> found = FindScans(jpeg);
    if (found.empty() || static_cast<int>(found.size()) > scans)
        throw std::runtime_error("the test file has no scan or more than asked for");
    // scans is the total wanted: a file with 10 and a request for 100 gets 90 copies of its last
    // scan. Moving jpeg is fine, since found holds offsets and not pointers.
    return WithCopiesOfScan(std::move(jpeg), found.back(), scans - static_cast<int>(found.size()));
}

std::vector<std::uint8_t> WithSecondScanBeforeTheEnd(std::vector<std::uint8_t> jpeg)
{
    const std::vector<SegmentSpan> found = FindScans(jpeg);
    if (found.size() != 1)
        throw std::runtime_error("the test file is not a single-scan file");
    return WithCopiesOfScan(std::move(jpeg), found.front(), 1);
}
