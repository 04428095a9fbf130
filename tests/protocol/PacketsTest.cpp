/*
 * Pins the byte layout of the two record kinds and the way they are read back. Control records are
 * 40 bytes: a 32-byte name field and two integers. Chunk records are 2088 bytes: the name field,
 * the index, 2048 data bytes and the data size. The building tests compare against bytes written
 * out by hand, so a matching mistake in builder and reader cannot hide, and the reading tests then
 * cover round trips, overlong input and short input.
 */
#include "Packets.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(Packets, StopRequestIsNameThenZerosThenTwoLittleEndianInts)
{
    // The name takes 19 bytes and the zeros 13, which fills the 32-byte field. The integers are
    // left out of the call below and must come out as 0.
    const ControlBytes expected = {
        'S', 'e', 'r', 'v', 'e', 'r', 'T', 'o', 'C', 'l', 'i', 'e', 'n', 't', '-', 'S', 't', 'o', 'p',
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // NUL, then zero fill to byte 31
        0, 0, 0, 0,                               // ChunkCount
        0, 0, 0, 0,                               // FrameSize
    };
    EXPECT_EQ(BuildControlPacket(Command::ServerToClientStop), expected);
}

TEST(Packets, ControlIntegersAreSignedLittleEndianAtOffsets32And36)
{
    const ControlBytes record = BuildControlPacket(Command::ClientToServerStart, 3, 5000);
    // 5000 is 0x1388, so its low byte 0x88 comes first.
    const std::uint8_t tail[8] = {0x03, 0x00, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00};
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), record.begin() + 32));

    const ControlBytes negative = BuildControlPacket(Command::ClientToServerStart, -1, INT32_MIN);
    const std::uint8_t negativeTail[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
    EXPECT_TRUE(std::equal(std::begin(negativeTail), std::end(negativeTail), negative.begin() + 32));
}

TEST(Packets, ChunkOf904BytesHasZerosAfterItsDataAndDataSizeAtTheEnd)
{
    std::vector<std::uint8_t> data(904);
    // The values count up and wrap after 255, so a shifted byte is noticed. The last one is 904
    // mod 256 = 136, not zero, which keeps the end of the data distinct from the padding.
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    const ChunkBytes record = BuildChunkPacket(Command::ClientToServerContinue, 2, data);

    const auto name = Bytes(Command::ClientToServerContinue);
    EXPECT_TRUE(std::equal(name.begin(), name.end(), record.begin()));
    for (std::size_t i = name.size(); i < 32; ++i)
        EXPECT_EQ(record[i], 0) << "command byte " << i;
    const std::uint8_t index[4] = {0x02, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(index), std::end(index), record.begin() + 32));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), record.begin() + 36));
    // The data field runs from 36 to 36 + 2048 = 2084 however little of it is used, so DataSize
    // keeps a fixed place behind it.
    for (std::size_t i = 36 + 904; i < 2084; ++i)
        ASSERT_EQ(record[i], 0) << "data byte " << i - 36;
    const std::uint8_t size[4] = {0x88, 0x03, 0, 0}; // 904
    EXPECT_TRUE(std::equal(std::begin(size), std::end(size), record.begin() + 2084));
}

TEST(Packets, EveryCommandNameFitsWithItsNul)
{
    for (auto name : {Command::ClientToServerStart, Command::ClientToServerContinue,
                      Command::ClientToServerStop, Command::ClientToServerClean,
                      Command::ServerToClientStart, Command::ServerToClientContinue,
                      Command::ServerToClientStop}) {
        const ControlBytes record = BuildControlPacket(name);
        EXPECT_TRUE(std::equal(name.begin(), name.end(), record.begin())) << name;
        // The longest names have 23 characters, which leaves room for this NUL in the 32-byte
        // field.
        EXPECT_EQ(record[name.size()], 0) << name;
    }
    EXPECT_EQ(Command::ClientToServerContinue.size(), 23u);
    EXPECT_EQ(Command::ServerToClientStop.size(), 19u);
}

TEST(Packets, ReadingGivesBackWhatWasBuiltAndIgnoresTrailingBytes)
{
    const ControlBytes control = BuildControlPacket(Command::ServerToClientStart, 3, 5000);
    std::vector<std::uint8_t> longer(control.begin(), control.end());
    // The filler is not zero, so integers taken from the end of the datagram instead of from their
    // offsets would come out wrong.
    longer.resize(100, 0xAB);
    const auto packet = ReadControlPacket(longer);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->ChunkCount, 3);
    EXPECT_EQ(packet->FrameSize, 5000);
    EXPECT_STREQ(packet->Command.data(), "ServerToClient-Start");

    const std::uint8_t data[3] = {7, 8, 9};
    const ChunkBytes chunk = BuildChunkPacket(Command::ServerToClientContinue, 41, data);
    const auto read = ReadChunkPacket(chunk);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->ChunkIndex, 41);
    EXPECT_EQ(read->DataSize, 3);
    EXPECT_EQ(read->Data[2], 9);
    EXPECT_EQ(read->Data[3], 0);
}

TEST(Packets, DatagramShorterThanItsRecordGivesNoRecord)
{
    const ControlBytes control = BuildControlPacket(Command::ServerToClientStop, 1, 1);
    // One byte less than the 40 of a control record; the chunk below is likewise cut from 2088 to
    // 2087.
    EXPECT_FALSE(ReadControlPacket(std::span(control).first(39)).has_value());
    const ChunkBytes chunk = BuildChunkPacket(Command::ServerToClientContinue, 0, {});
    EXPECT_FALSE(ReadChunkPacket(std::span(chunk).first(2087)).has_value());
    EXPECT_FALSE(ReadChunkPacket(control).has_value());
}

} // namespace
