// The memory a frame in progress holds follows the bytes received, whatever its Start announces.
// Every allocation of this program is counted, so the figures are the reassembly's own.
#include "FrameReassembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<long long> liveBytes{0};
} // namespace

// libstdc++'s other forms of new and delete forward to these two.
void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    liveBytes += static_cast<long long>(malloc_usable_size(block));
    return block;
}

void operator delete(void* block) noexcept
{
    if (block == nullptr)
        return;
    liveBytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

constexpr int MiB64 = 64 * 1024 * 1024;
constexpr int ChunksAtTheBound = MiB64 / ChunkSize;

TControlPacket Control(std::int32_t chunkCount, std::int32_t frameSize)
{
    TControlPacket packet;
    packet.ChunkCount = chunkCount;
    packet.FrameSize = frameSize;
    return packet;
}

TChunkPacket Chunk(std::int32_t index, std::int32_t dataSize = ChunkSize)
{
    TChunkPacket packet;
    packet.ChunkIndex = index;
    packet.DataSize = dataSize;
    packet.Data.fill(static_cast<std::uint8_t>(index));
    return packet;
}

class ReassemblyMemory : public testing::Test {
protected:
    std::vector<std::size_t> shownSizes;
    FrameReassembly reassembly{[this](std::span<const std::uint8_t> FrameStream) {
        shownSizes.push_back(FrameStream.size());
    }};
    long long before = 0;

    void SetUp() override { before = liveBytes; }
    long long Held() const { return liveBytes - before; }
};

// What a chunk may cost beyond its data: the allocator's rounding and the index's bookkeeping.
constexpr long long PerChunkOverhead = 256;

TEST_F(ReassemblyMemory, AStartAtTheBoundAloneHoldsNoFrameBuffer)
{
    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    EXPECT_TRUE(reassembly.FrameOpen());
    EXPECT_LT(Held(), 4096);
}

TEST_F(ReassemblyMemory, AThousandForgedStartsHoldNoMoreThanOne)
{
    for (int i = 0; i < 1000; ++i) {
        reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
        reassembly.StoreChunk(Chunk(i % ChunksAtTheBound));
    }
    EXPECT_LT(Held(), 4096 + ChunkSize + PerChunkOverhead);
}

TEST_F(ReassemblyMemory, ChunksAreHeldAsTheyArriveWhereverTheirIndexes)
{
    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    const std::int32_t indexes[] = {ChunksAtTheBound - 1, 0, 17, ChunksAtTheBound / 2, 3, 17};
    for (const std::int32_t index : indexes)
        reassembly.StoreChunk(Chunk(index));
    reassembly.StoreChunk(Chunk(40, 904));
    const long long received = 5 * ChunkSize + 904; // index 17 twice: held once
    EXPECT_GE(Held(), received);
    EXPECT_LT(Held(), received + 6 * PerChunkOverhead + 4096);
}

TEST_F(ReassemblyMemory, TheWholeFrameIsMadeAtTheStopThatFindsItCompleteAndFreedAfter)
{
    reassembly.StartFrame(Control(3, 5000));
    for (const std::int32_t index : {2, 0, 1})
        reassembly.StoreChunk(Chunk(index, index == 2 ? 904 : ChunkSize));
    reassembly.FinishFrame(Control(3, 5000));
    ASSERT_EQ(shownSizes, std::vector<std::size_t>{5000});
    EXPECT_FALSE(reassembly.FrameOpen());
    EXPECT_LE(Held(), static_cast<long long>(shownSizes.capacity() * sizeof(std::size_t)) + 64);
}

} // namespace
