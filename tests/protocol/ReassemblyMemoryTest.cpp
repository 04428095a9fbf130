// The memory a frame in progress holds follows the bytes received, whatever its Start announces,
// and memory running out leaves the frame as it was. Every allocation of this program is counted,
// so the figures are the reassembly's own, and allocations can be made to fail.
#include "FrameReassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long long> liveBytes{0};
// Allocations of at least this many bytes fail, as they would with the memory used up.
std::atomic<std::size_t> failingFrom{std::numeric_limits<std::size_t>::max()};
} // namespace

// libstdc++'s other forms of new and delete forward to these two.
void* operator new(std::size_t size)
{
    if (size >= failingFrom)
        throw std::bad_alloc();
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

// While it exists, every allocation of at least `bytes` fails.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t bytes) { failingFrom = bytes; }
    ~FailingAllocations() { failingFrom = std::numeric_limits<std::size_t>::max(); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// A Stop that runs out of memory while it makes the frame raises and leaves the frame open as it
// was, so the next Stop shows the bytes received; chunks in order and chunks beyond a gap alike.
TEST(ReassemblyOutOfMemory, AFailedStopLeavesTheFrameAsItWas)
{
    const std::uint8_t received[] = {0x11, 0x22, 0x33};
    for (const std::int32_t index : {0, 2}) {
        SCOPED_TRACE("chunk " + std::to_string(index));
        std::vector<std::uint8_t> shown;
        FrameReassembly reassembly{[&shown](std::span<const std::uint8_t> FrameStream) {
            shown.assign(FrameStream.begin(), FrameStream.end());
        }};
        reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
        TChunkPacket chunk = Chunk(index, sizeof received);
        std::copy(std::begin(received), std::end(received), chunk.Data.begin());
        if (index != 0)
            reassembly.StoreChunk(Chunk(0)); // so that this one waits beyond the gap at 1
        reassembly.StoreChunk(chunk);
        {
            FailingAllocations memoryUsedUp(MiB64 / 2);
            EXPECT_THROW(reassembly.FinishFrame(Control(1, 0)), std::bad_alloc);
        }
        EXPECT_TRUE(reassembly.FrameOpen());

        reassembly.FinishFrame(Control(1, 0));
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(MiB64));
        const auto at = shown.begin() + index * ChunkSize;
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + sizeof received),
                  std::vector<std::uint8_t>(std::begin(received), std::end(received)));
        EXPECT_FALSE(reassembly.FrameOpen());
    }
}

} // namespace
