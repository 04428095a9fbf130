// The memory a frame in progress holds follows the bytes received, whatever its Start announces,
// and memory running out leaves the frame as it was. Every allocation of this program is counted,
// so the heap figures are the reassembly's own, and allocations can be made to fail; the frame's
// own memory is address space, measured by what of it is resident.
#include "Emulation.h"
#include "Errors.h"
#include "FrameReassembly.h"
#include "ReservedMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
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

// Every form of new and delete is replaced, each forwarding to these two: libstdc++'s own forms
// forward to them, but a sanitizer's runtime brings forms of its own, and a block from one of
// those given back through this delete would be a mismatch.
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

// Out of line: gcc would otherwise take the free of an inlined copy for a mismatch with new.
[[gnu::noinline]] void operator delete(void* block) noexcept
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

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace {

constexpr int MiB64 = 64 * 1024 * 1024;
constexpr int ChunksAtTheBound = MiB64 / ChunkSize;
const std::size_t PageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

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

// The process's resident bytes. The kernel sums this lazily, off by up to some hundreds of KiB, so
// it is compared only with margins of that order.
long long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<long long>(PageSize);
}
#if defined(__SANITIZE_ADDRESS__)
#define RESIDENT_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESIDENT_SHADOW 1
#endif
#endif
#ifdef RESIDENT_SHADOW
// Under AddressSanitizer its shadow of the 64 MiB buffer, an eighth of it, is resident too where
// the kernel backs the shadow's reads with pages of their own (it does in some roots, not others).
constexpr long long ResidentMargin = 1024 * 1024 + 64 * 1024 * 1024 / 8;
#else
constexpr long long ResidentMargin = 1024 * 1024;
#endif

// Which pages of memory are resident, one flag per page.
std::vector<bool> ResidentPages(std::span<const std::uint8_t> memory)
{
    std::vector<unsigned char> flags((memory.size() + PageSize - 1) / PageSize);
    if (mincore(const_cast<std::uint8_t*>(memory.data()), memory.size(), flags.data()) != 0)
        throw std::runtime_error("mincore failed");
    std::vector<bool> resident;
    for (const unsigned char flag : flags)
        resident.push_back((flag & 1) != 0);
    return resident;
}

TEST(ReservedMemoryTest, OnlyWrittenPagesAreResidentAndTheRestReadsAsZero)
{
    const std::size_t size = MiB64 + 3 * ChunkSize;
    ReservedMemory memory(size);
    ASSERT_EQ(memory.Bytes().size(), size);
    std::vector<bool> expected((size + PageSize - 1) / PageSize, false);
    EXPECT_EQ(ResidentPages(memory.Bytes()), expected);

    const std::size_t written[] = {0, 5000, size - 1};
    for (const std::size_t offset : written)
        memory.Bytes()[offset] = 0xA5;
    for (const std::size_t offset : written)
        expected[offset / PageSize] = true;
    EXPECT_EQ(ResidentPages(memory.Bytes()), expected);

    const auto bytes = memory.Bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xA5), 3);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(size - 3));
}

TEST(ReservedMemoryTest, MovingHandsTheMemoryOnAndTheLastOwnerReleasesIt)
{
    ReservedMemory first(3 * PageSize);
    first.Bytes()[7] = 42;
    std::uint8_t* const start = first.Bytes().data();

    ReservedMemory second(std::move(first));
    EXPECT_TRUE(first.Bytes().empty());
    ASSERT_EQ(second.Bytes().data(), start);
    EXPECT_EQ(second.Bytes()[7], 42);

    ReservedMemory third(PageSize);
    third = std::move(second);
    EXPECT_TRUE(second.Bytes().empty());
    EXPECT_EQ(third.Bytes().data(), start);

    third = ReservedMemory();
    EXPECT_TRUE(third.Bytes().empty());
    unsigned char flag = 0;
    EXPECT_EQ(mincore(start, PageSize, &flag), -1) << "the memory is still mapped";
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(ReservedMemory(0).Bytes().empty());
}

class ReassemblyMemory : public testing::Test {
protected:
    std::vector<std::size_t> shownSizes;
    long long residentWhileShown = 0;
    std::ptrdiff_t nonzeroShown = 0;
    FrameReassembly reassembly{[this](std::span<const std::uint8_t> FrameStream) {
        shownSizes.push_back(FrameStream.size());
        residentWhileShown = Resident();
        nonzeroShown = std::count_if(FrameStream.begin(), FrameStream.end(), [](std::uint8_t byte) { return byte != 0; });
    }};
    long long before = 0;
    long long residentBefore = 0;

    void SetUp() override
    {
        if (const auto why = UnderEmulation())
            GTEST_SKIP() << "/proc/self/statm counts the emulator's pages too, which grow as it translates code: " << *why;
        shownSizes.reserve(4);
        before = liveBytes;
        residentBefore = ResidentBytes();
    }
    long long Held() const { return liveBytes - before; }
    long long Resident() const { return ResidentBytes() - residentBefore; }
};

TEST_F(ReassemblyMemory, AStartAtTheBoundAloneHoldsNoFrameBuffer)
{
    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    EXPECT_TRUE(reassembly.FrameOpen());
    EXPECT_LT(Held(), 4096);
    EXPECT_LT(Resident(), ResidentMargin);
}

TEST_F(ReassemblyMemory, AThousandForgedStartsHoldNoMoreThanOne)
{
    for (int i = 0; i < 1000; ++i) {
        reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
        reassembly.StoreChunk(Chunk(i % ChunksAtTheBound));
    }
    EXPECT_LT(Held(), 4096);
    EXPECT_LT(Resident(), ResidentMargin);
}

// Chunks far apart each make their own page resident, and nothing else is; a new Start gives
// those pages back rather than rewrite the frame's whole span.
TEST_F(ReassemblyMemory, ChunksAreHeldAsTheyArriveWhereverTheirIndexes)
{
    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    constexpr int Chunks = 2000;
    constexpr int Apart = ChunksAtTheBound / Chunks;
    for (int i = Chunks - 1; i >= 0; --i)
        reassembly.StoreChunk(Chunk(i * Apart));
    reassembly.StoreChunk(Chunk(Apart, 904)); // a shorter later copy: no more memory
    const long long pages = Chunks * static_cast<long long>(PageSize);
    EXPECT_LT(Held(), 4096);
    EXPECT_GT(Resident(), pages - ResidentMargin);
    EXPECT_LT(Resident(), pages + ResidentMargin);

    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    EXPECT_LT(Resident(), ResidentMargin);
}

// The frame is shown from the memory its chunks were written into, not from a copy, and that
// memory goes with the frame but for what is kept, zeroed, for the next one.
TEST_F(ReassemblyMemory, TheWholeFrameIsShownWhereItWasWrittenAndFreedAfter)
{
    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    for (int index = 0; index < ChunksAtTheBound; ++index)
        reassembly.StoreChunk(Chunk(index));
    const long long heldBefore = Held();
    reassembly.FinishFrame(Control(ChunksAtTheBound, 0));
    const long long heldAfter = Held();
    EXPECT_EQ(heldAfter, heldBefore) << "the Stop allocated";
    ASSERT_EQ(shownSizes, std::vector<std::size_t>{MiB64});
    // Chunk i is filled with the byte i: those whose index is a multiple of 256 are all zeros.
    EXPECT_EQ(nonzeroShown, MiB64 - ChunksAtTheBound / 256 * ChunkSize);
    EXPECT_FALSE(reassembly.FrameOpen());
    EXPECT_GT(residentWhileShown, MiB64 - ResidentMargin);
    EXPECT_LT(residentWhileShown, MiB64 + ResidentMargin);
    EXPECT_LT(Resident(), static_cast<long long>(FrameReassembly::FrameMemoryKept) + ResidentMargin);

    // Kept or given back, none of it shows in the next frame.
    reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
    reassembly.FinishFrame(Control(0, 0));
    ASSERT_EQ(shownSizes.size(), 2u);
    EXPECT_EQ(nonzeroShown, 0);
}

// While it exists, every allocation of at least `bytes` fails.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t bytes) { failingFrom = bytes; }
    ~FailingAllocations() { failingFrom = std::numeric_limits<std::size_t>::max(); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Memory running out at a Stop leaves the frame whole: either the Stop shows the bytes received,
// or it raises and leaves the frame open as it was, so the next Stop shows them. Chunks in order
// and chunks beyond a gap alike.
TEST(ReassemblyOutOfMemory, AStopWithoutMemoryShowsTheBytesReceivedOrLeavesTheFrameAsItWas)
{
    const std::vector<std::uint8_t> received = {0x11, 0x22, 0x33};
    for (const std::int32_t index : {0, 2}) {
        SCOPED_TRACE("chunk " + std::to_string(index));
        const auto at = static_cast<std::size_t>(index) * ChunkSize;
        std::size_t shownSize = 0;
        std::vector<std::uint8_t> shownBytes;
        shownBytes.reserve(received.size());
        FrameReassembly reassembly{[&](std::span<const std::uint8_t> FrameStream) {
            shownSize = FrameStream.size();
            shownBytes.assign(FrameStream.begin() + static_cast<std::ptrdiff_t>(at),
                              FrameStream.begin() + static_cast<std::ptrdiff_t>(at + received.size()));
        }};
        reassembly.StartFrame(Control(ChunksAtTheBound, MiB64));
        TChunkPacket chunk = Chunk(index, static_cast<std::int32_t>(received.size()));
        std::copy(received.begin(), received.end(), chunk.Data.begin());
        if (index != 0)
            reassembly.StoreChunk(Chunk(0)); // so that this one lies beyond the gap at 1
        reassembly.StoreChunk(chunk);
        try {
            FailingAllocations memoryUsedUp(MiB64 / 2);
            reassembly.FinishFrame(Control(1, 0));
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(reassembly.FrameOpen());
            reassembly.FinishFrame(Control(1, 0));
        }
        EXPECT_FALSE(reassembly.FrameOpen());
        EXPECT_EQ(shownSize, static_cast<std::size_t>(MiB64));
        EXPECT_EQ(shownBytes, received);
    }
}

// While it exists, the process may reserve only a little more address space than it has.
class AddressSpaceUsedUp {
public:
    AddressSpaceUsedUp()
    {
        if (getrlimit(RLIMIT_AS, &saved_) != 0)
            throw std::runtime_error("getrlimit failed");
        std::ifstream status("/proc/self/status");
        long long sizeKib = 0;
        for (std::string field; status >> field;)
            if (field == "VmSize:") {
                status >> sizeKib;
                break;
            }
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(sizeKib * 1024 + 16 * 1024 * 1024);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            throw std::runtime_error("setrlimit failed");
    }
    ~AddressSpaceUsedUp() { setrlimit(RLIMIT_AS, &saved_); }
    // Whether the limit holds: qemu-user accepts it and reserves on regardless.
    static bool Holds()
    {
        void* const beyond = mmap(nullptr, 64 * 1024 * 1024, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (beyond == MAP_FAILED)
            return true;
        munmap(beyond, 64 * 1024 * 1024);
        return false;
    }
    AddressSpaceUsedUp(const AddressSpaceUsedUp&) = delete;
    AddressSpaceUsedUp& operator=(const AddressSpaceUsedUp&) = delete;

private:
    rlimit saved_{};
};

// The buffer is reserved once, when the reassembly is made; without the address space for it
// that fails with a message, and no Start can fail for it later.
TEST(ReassemblyOutOfMemory, AReassemblyWithoutAddressSpaceForItsBufferIsRefused)
{
    AddressSpaceUsedUp limit;
    if (const auto why = UnderEmulation(); why && !AddressSpaceUsedUp::Holds())
        GTEST_SKIP() << "setrlimit(RLIMIT_AS) is accepted and not applied: " << *why;
    try {
        FrameReassembly reassembly{[](std::span<const std::uint8_t>) {}};
        ADD_FAILURE() << "the buffer was reserved";
    } catch (const EClientError& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot reserve"), std::string::npos) << error.what();
    }
}

} // namespace
