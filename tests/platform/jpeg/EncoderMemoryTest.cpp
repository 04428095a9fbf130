// The encoder when memory runs out. This binary replaces the global operator new, so that a test
// can make every allocation from a given size on fail.
#include "jpeg/JpegEncoder.h"

#include "Errors.h"
#include "TestBitmaps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

std::size_t failFrom = 0;  // 0: no allocation fails

void* Allocate(std::size_t size)
{
    if (failFrom != 0 && size >= failFrom)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// Lets every allocation of at least `bytes` fail while it lives.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t bytes) { failFrom = bytes; }
    ~FailingAllocations() { failFrom = 0; }
};

} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
// libstdc++ 14's temporary buffers (std::stable_sort) come from the nothrow form, and go back
// through the ones above: the sanitizer's own nothrow form would be a mismatch with them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

void ExpectMessage(JpegEncoder& encoder, const CaptureBitmap& bitmap, std::size_t failAt, const char* message)
{
    std::vector<std::uint8_t> stream;
    try {
        FailingAllocations failing(failAt);
        encoder.Encode(bitmap, stream);
        ADD_FAILURE() << "no failure";
    } catch (const EClientError& error) {
        EXPECT_STREQ(error.what(), message);
    }
    EXPECT_TRUE(stream.empty());
}

TEST(JpegEncoderOutOfMemory, SaysWhichMemoryRanOut)
{
    // Noise compresses badly: the file outgrows the first buffer of the stream.
    const OwnedBitmap noise = MakeBitmap(640, 480, 0, 9);  // a file of about 100 KB
    const OwnedBitmap tall = MakeBitmap(1, 300000, 0, 10);  // a row table of 2.4 MB
    struct Case {
        const char* name;
        const CaptureBitmap* bitmap;
        std::size_t failAt;
        const char* message;
    };
    const Case cases[] = {
        {"no first buffer for the stream", &noise.Bitmap, 8 * 1024, "Out of memory while expanding memory stream"},
        {"the stream cannot grow", &noise.Bitmap, 20 * 1024, "Out of memory while expanding memory stream"},
        {"no row table for the image", &tall.Bitmap, 1024 * 1024, "Out of system resources"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegEncoder encoder(20);  // new, so its stream starts at the smallest first buffer
        ExpectMessage(encoder, *c.bitmap, c.failAt, c.message);
        // Nothing is left broken: the next frame is the right file.
        std::vector<std::uint8_t> stream;
        encoder.Encode(noise.Bitmap, stream);
        EXPECT_EQ(stream, EncodeRgbReference(noise.Bitmap, 20));
    }
}

} // namespace
