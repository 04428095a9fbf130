/*
 * Builds two lists of named test inputs, datagram scripts for the receive path and whole JPEG
 * files, each with the outcome expected of it. Small helpers make or damage single datagrams,
 * Frame and Join string them into sequences, and WriteDatagramScript turns a sequence into fuzz
 * input bytes. The pictures are generated and encoded in memory, so nothing is read from disk.
 * Where bad datagrams are followed by a good frame, an expected count of one means that they
 * neither showed anything nor spoiled what came after.
 */
#include "SeedCorpus.h"

#include "DatagramScript.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
#include "FrameRecords.h"
#include "Packets.h"

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

using Datagrams = std::vector<ScriptedDatagram>;

template <typename Record> ScriptedDatagram FromServer(const Record& record)
{
    return {true, {record.begin(), record.end()}};
}

ScriptedDatagram Control(std::string_view command, std::int32_t count, std::int32_t size)
{
    return FromServer(BuildControlPacket(command, count, size));
}

ScriptedDatagram Start(std::int32_t count, std::int32_t size)
{
    return Control(Command::ServerToClientStart, count, size);
}

// The size stays 0 in the seeds below, which close a frame by its chunk count alone.
ScriptedDatagram Stop(std::int32_t count, std::int32_t size = 0)
{
    return Control(Command::ServerToClientStop, count, size);
}

std::int32_t ChunksOf(const std::vector<std::uint8_t>& frame)
{
    return ChunkCountOf(static_cast<std::int32_t>(frame.size()));
}

ScriptedDatagram Chunk(const std::vector<std::uint8_t>& frame, std::int32_t index)
{
    // Without this test index -1 would pick the second Start record instead of a chunk.
    if (index < 0 || index >= ChunksOf(frame))
        throw std::logic_error("chunk " + std::to_string(index) + " lies outside the frame");
    // Start, Start, then the chunks in index order.
    return FromServer(FrameRecords(frame, ServerToClientFrame)[static_cast<std::size_t>(index) + 2]);
}

// A chunk record with any index and DataSize, its data taken from the frame where there is some.
ScriptedDatagram RawChunk(std::int32_t index, std::int32_t dataSize)
{
    // The record is built with no data and its size field, bytes 2084 to 2087, is then overwritten
    // lowest byte first, so the size can claim what the record does not hold. 2049 is stored as 01
    // 08 00 00 and -1 as four FF bytes.
    ChunkBytes record = BuildChunkPacket(Command::ServerToClientContinue, index, {});
    for (int i = 0; i < 4; ++i)
        record[2084 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(dataSize) >> (8 * i));
    return FromServer(record);
}

// What a conforming server sends for one frame.
Datagrams Frame(const std::vector<std::uint8_t>& jpeg)
{
    Datagrams datagrams;
    for (const RecordBytes& record : FrameRecords(jpeg, ServerToClientFrame))
        datagrams.push_back(FromServer(record));
    return datagrams;
}

Datagrams Join(std::initializer_list<Datagrams> parts)
{
    Datagrams all;
    for (const Datagrams& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Works on its own copy, so the caller's datagram keeps its source.
ScriptedDatagram FromElsewhere(ScriptedDatagram datagram)
{
    datagram.FromServer = false;
    return datagram;
}

ScriptedDatagram WithFirstByte(ScriptedDatagram datagram, std::uint8_t first)
{
    datagram.Bytes[0] = first;
    return datagram;
}

// A recognised name in a datagram shorter than its record.
ScriptedDatagram Cut(ScriptedDatagram datagram, std::size_t length)
{
    datagram.Bytes.resize(length);
    return datagram;
}

ScriptedDatagram Bytes(std::size_t length, std::uint8_t value)
{
    return {true, std::vector<std::uint8_t>(length, value)};
}

// Over three chunks, so order and loss matter; the header lies in chunk 0.
std::vector<std::uint8_t> ThreeChunkJpeg()
{
    // Widths grow in steps of 8 at a 4:3 shape (64x48, 72x54 and so on) until the encoded file
    // needs exactly three chunks. The seeds name chunks 0, 1 and 2 outright, so any other count
    // would break them.
    for (int width = 64; width <= 640; width += 8) {
        std::vector<std::uint8_t> jpeg = EncodeJpeg(MakeNoisyPicture(width, width * 3 / 4, 3), 20);
        if (ChunksOf(jpeg) == 3)
            return jpeg;
    }
    throw std::logic_error("no test picture encodes into three chunks");
}

} // namespace

std::vector<ReceivePathSeed> ReceivePathSeeds()
{
    const std::vector<std::uint8_t> jpeg = ThreeChunkJpeg();
    const std::vector<std::uint8_t> gray = EncodeJpeg(MakeNoisyPicture(64, 48, 1), 20);
    const std::vector<std::uint8_t> progressive = EncodeJpeg(MakeNoisyPicture(200, 100, 3), 20, true);
    const std::int32_t count = ChunksOf(jpeg);
    const auto size = static_cast<std::int32_t>(jpeg.size());
    // Only the declared size changes; the picture data is still that of the small file.
    std::vector<std::uint8_t> huge = WithDeclaredSize(jpeg, 65000, 65000);
    std::vector<std::uint8_t> notJpeg(size, 0x5A);
    std::vector<std::uint8_t> paddedLast = jpeg; // the last chunk sent whole although the frame ends inside it
    paddedLast.resize(static_cast<std::size_t>(count) * ChunkSize, 0);

    std::vector<ReceivePathSeed> seeds;
    // The two numbers are the frames expected on show and the paints expected to fail.
    const auto add = [&](std::string name, const Datagrams& datagrams, int shown, int failures = 0) {
        seeds.push_back({std::move(name), WriteDatagramScript(datagrams), shown, failures});
    };
    add("frame", Frame(jpeg), 1);
    add("frames-colour-gray-progressive", Join({Frame(jpeg), Frame(gray), Frame(progressive)}), 3);
    // Between Start and Stop the order of chunks must not matter.
    add("chunks-out-of-order", {Start(count, size), Chunk(jpeg, 2), Chunk(jpeg, 0), Chunk(jpeg, 1), Stop(count)}, 1);
    // Chunk 1 comes only after the Stop, too late to complete the frame.
    add("chunk-lost", {Start(count, size), Chunk(jpeg, 0), Chunk(jpeg, 2), Stop(count), Chunk(jpeg, 1)}, 0);
    // The second Start discards chunk 0, so the Stop finds only two of its three chunks.
    add("start-again-after-chunk", {Start(count, size), Chunk(jpeg, 0), Start(count, size), Chunk(jpeg, 1),
                                    Chunk(jpeg, 2), Stop(count)},
        0);
    // The Stop's count decides, not the Start's: one chunk of three is enough here, and the
    // partial picture must still paint without a failure.
    add("stop-names-fewer-chunks", {Start(count, size), Chunk(jpeg, 0), Stop(1)}, 1);
    add("stop-names-no-chunk", {Start(count, size), Stop(0)}, 0); // an unwritten buffer is no JPEG
    // A Stop asking for four chunks must leave the frame open, so that the right Stop after it can
    // still show it.
    add("stop-names-too-many-then-right", Join({{Start(count, size), Chunk(jpeg, 0), Chunk(jpeg, 1), Chunk(jpeg, 2),
                                                 Stop(count + 1)},
                                                {Stop(count)}}),
        1);
    // Indexes 3 and -1 and sizes 2049 and -1 must each be ignored without closing the open frame.
    add("chunks-out-of-range", Join({{Start(count, size), RawChunk(count, 10), RawChunk(-1, 10), RawChunk(0, 2049),
                                      RawChunk(0, -1)},
                                     {Chunk(jpeg, 0), Chunk(jpeg, 1), Chunk(jpeg, 2), Stop(count)}}),
        1);
    add("last-chunk-padded", {Start(count, size), Chunk(paddedLast, 0), Chunk(paddedLast, 1), Chunk(paddedLast, 2),
                              Stop(count)},
        1);
    // The one seed whose frame is shown but then fails to paint.
    add("empty-frame", {Start(0, 0), Stop(0)}, 1, 1);
    add("no-start", {Chunk(jpeg, 0), Stop(count)}, 0);
    add("names-near-misses", Join({{WithFirstByte(Start(count, size), 's'), Bytes(10, 'S'),
                                    Control(Command::ClientToServerStart, count, size),
                                    FromElsewhere(Start(count, size))},
                                   Frame(jpeg)}),
        1);
    // The longer name is expected to close the frame just as Stop does.
    add("stopped-is-stop", {Start(count, size), Chunk(jpeg, 0), Chunk(jpeg, 1), Chunk(jpeg, 2),
                            Control("ServerToClient-Stopped", count, size)},
        1);
    add("from-another-address", [&] {
        Datagrams all;
        for (const ScriptedDatagram& datagram : Frame(jpeg))
            all.push_back(FromElsewhere(datagram));
        return all;
    }(),
        0);
    // Counts and sizes at the limits of a signed 32-bit number, records cut short and plain
    // filler. The 2087-byte one ends a byte before the chunk's size field does, and the last is
    // the longest a script can carry.
    add("hostile-starts-then-frame", Join({{Start(1, 0x7FFFFFFF), Start(0x7FFFFFFF, 2048), Start(-1, 100),
                                            Start(1, -1), Start(static_cast<std::int32_t>(0x80000000u), 0),
                                            Cut(Start(1, 100), 30), Cut(RawChunk(0, 10), 100), Bytes(39, 0),
                                            Bytes(2087, 0), Bytes(MaxScriptedDatagram, 0xFF)},
                                           Frame(jpeg)}),
        1);
    add("header-65000x65000", Frame(huge), 0);
    add("not-jpeg", Frame(notJpeg), 0);
    // Neither bomb may be shown; the one expected frame is the ordinary one at the end.
    add("progressive-bombs-then-frame",
        Join({Frame(ProgressiveBomb(8192, 5461, true)), Frame(ProgressiveBomb(8192, 5461, false)), Frame(jpeg)}), 1);
    return seeds;
}

std::vector<JpegSeed> JpegSeeds()
{
    const std::vector<std::uint8_t> colour = EncodeJpeg(MakeNoisyPicture(64, 48, 3), 20);
    std::vector<std::uint8_t> truncated = colour; // the header whole, the scan cut short
    // Cuts 150 bytes, but never more than about a quarter: 1000 bytes become 850, while 400 become
    // 300 rather than 250.
    truncated.resize(std::max(truncated.size() - 150, truncated.size() * 3 / 4));
    const std::vector<std::uint8_t> progressive = EncodeJpeg(MakeNoisyPicture(64, 48, 3), 20, true);
    // Several entries sit on either side of a limit. A side of 16384 passes and 16385 does not,
    // yet 16384x16384 is refused for its pixel count although each side is allowed. A libjpeg
    // error code appears only beside true: such a file is accepted at first and fails later, in
    // decoding.
    return {
        {"baseline-colour", colour, true, 0},
        {"baseline-gray", EncodeJpeg(MakeNoisyPicture(40, 30, 1), 50), true, 0},
        {"progressive", progressive, true, 0},
        {"desktop", EncodeJpeg(MakeDesktopPicture(320, 180), 20), true, 0},
        {"truncated", truncated, true, 0},
        {"undefined-quant-table", WithUndefinedQuantTable(colour), true, JERR_NO_QUANT_TABLE},
        {"second-scan-before-the-end", WithSecondScanBeforeTheEnd(colour), true, JERR_EOI_EXPECTED},
        {"progressive-501-scans", WithScans(progressive, 501), true, JERR_BAD_PROGRESSION},
        {"progressive-444-1024x10920-500-scans", WithScans(ProgressiveBomb(1024, 10920, true), 500), true,
         JERR_IMAGE_TOO_BIG},
        {"progressive-444-bomb-8192x5461", ProgressiveBomb(8192, 5461, true), false, 0},
        {"progressive-420-bomb-8192x5461", ProgressiveBomb(8192, 5461, false), false, 0},
        {"largest-side", WithDeclaredSize(colour, 16384, 8), true, 0},
        {"side-too-long", WithDeclaredSize(colour, 16385, 8), false, 0},
        {"65000x65000", WithDeclaredSize(colour, 65000, 65000), false, 0},
        {"too-many-pixels", WithDeclaredSize(colour, 16384, 16384), false, 0},
        {"empty", {}, false, 0},
        {"garbage", std::vector<std::uint8_t>(100, 0x5A), false, 0},
    };
}
