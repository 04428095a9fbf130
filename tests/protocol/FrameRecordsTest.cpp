/*
 * Checks how a frame is cut into the datagram records that carry it. Each table row gives a frame
 * size with the chunk count and data sizes it must produce, and the one test runs it with the
 * client's and then the server's command names. Records are compared from the outside in: two
 * Starts, the chunks, two Stops. The chunk data is joined again and must equal the frame, so lost,
 * repeated or reordered bytes show up.
 */
#include "Datagrams.h"
#include "FrameRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct FrameCase {
    std::size_t frameSize;
    std::int32_t chunkCount;
    std::vector<std::int32_t> dataSizes;
};

class FrameRecordsSizes : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameRecordsSizes, StartTwiceEveryChunkInOrderStopTwiceInEitherDirection)
{
    const FrameCase& c = GetParam();
    const auto frame = PatternedFrame(c.frameSize);
    const auto frameSize = static_cast<std::int32_t>(c.frameSize);
    EXPECT_EQ(ChunkCountOf(frameSize), c.chunkCount);
    for (const FrameCommands& commands : {ClientToServerFrame, ServerToClientFrame}) {
        SCOPED_TRACE(std::string(commands.Start));
        const std::vector<RecordBytes> records = FrameRecords(frame, commands);
        // The 4 are the doubled Start and Stop. The check is fatal because the indexing below
        // needs that many records: an empty frame yields exactly 4, with no chunks between them.
        ASSERT_EQ(records.size(), c.dataSizes.size() + 4);

        const RecordBytes start = ControlRecord(commands.Start, c.chunkCount, frameSize);
        const RecordBytes stop = ControlRecord(commands.Stop, c.chunkCount, frameSize);
        EXPECT_EQ(records[0], start);
        EXPECT_EQ(records[1], start);
        EXPECT_EQ(records[records.size() - 2], stop);
        EXPECT_EQ(records.back(), stop);

        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < c.dataSizes.size(); ++i) {
            const RecordBytes& record = records[2 + i];
            ASSERT_TRUE(IsChunkRecord(record)) << "chunk " << i;
            const auto chunk = ReadChunkPacket(record);
            ASSERT_TRUE(chunk.has_value());
            EXPECT_EQ(std::string(chunk->Command.data()), commands.Continue);
            EXPECT_EQ(chunk->ChunkIndex, static_cast<std::int32_t>(i));
            EXPECT_EQ(chunk->DataSize, c.dataSizes[i]);
            // DataSize divides the fixed 2048-byte Data array into frame bytes and padding. In the
            // 5000-byte row the last chunk carries 5000 - 2 * 2048 = 904 bytes, so 1144 zeros must
            // follow.
            const auto dataEnd = chunk->Data.begin() + chunk->DataSize;
            EXPECT_TRUE(std::all_of(dataEnd, chunk->Data.end(), [](std::uint8_t b) { return b == 0; }))
                << "padding of chunk " << i;
            joined.insert(joined.end(), chunk->Data.begin(), dataEnd);
        }
        EXPECT_EQ(joined, frame);
        EXPECT_FALSE(IsChunkRecord(records.front()));
        EXPECT_FALSE(IsChunkRecord(records.back()));
    }
}

// The sizes sit on and just past the 2048-byte chunk limit: 2049 spills one byte into a second
// chunk, while 4096 must not add an empty third one.
INSTANTIATE_TEST_SUITE_P(Table, FrameRecordsSizes,
                         testing::Values(FrameCase{0, 0, {}}, FrameCase{1, 1, {1}}, FrameCase{2048, 1, {2048}},
                                         FrameCase{2049, 2, {2048, 1}}, FrameCase{4096, 2, {2048, 2048}},
                                         FrameCase{5000, 3, {2048, 2048, 904}}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.frameSize); });

} // namespace
