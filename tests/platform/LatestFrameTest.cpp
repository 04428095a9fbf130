// The hand-over of a screen-cast stream's buffers between its thread and the one that takes
// frames (LatestFrame).
#include "wayland/LatestFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// What Hold hands back to the stream at once: the buffer held before, then the one just come.
std::array<const void*, 2> Returned(const void* previous, const void* arrived = nullptr)
{
    return {previous, arrived};
}

// The stream's buffers, all told.
void AddBuffers(LatestFrame& frames, int count)
{
    for (int i = 0; i < count; ++i)
        frames.Added();
}

TEST(LatestFrameHandOver, GivesTheNewestBufferOnceAndHandsBackTheOneBefore)
{
    const std::array<std::uint8_t, 8> first{1, 2, 3, 0, 4, 5, 6, 0};
    const std::array<std::uint8_t, 8> second{7, 8, 9, 0, 10, 11, 12, 0};
    int firstHandle = 0;
    int secondHandle = 0;
    LatestFrame frames;
    AddBuffers(frames, 4);  // as many as Client asks for
    StreamPicture picture;
    EXPECT_FALSE(frames.CopyNewest(picture));

    EXPECT_EQ(frames.Hold({&firstHandle, first.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr));
    EXPECT_EQ(frames.Hold({&secondHandle, second.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(&firstHandle));
    ASSERT_TRUE(frames.CopyNewest(picture));
    EXPECT_EQ(picture.Width, 2);
    EXPECT_EQ(picture.Stride, 8u);
    EXPECT_EQ(picture.Pixels, std::vector<std::uint8_t>(second.begin(), second.end()));
    EXPECT_FALSE(frames.CopyNewest(picture));  // nothing newer: the picture stays as it is

    // A buffer the stream takes away is not read from.
    EXPECT_EQ(frames.Hold({&firstHandle, first.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(&secondHandle));
    frames.Forget(&firstHandle);
    EXPECT_FALSE(frames.CopyNewest(picture));
    EXPECT_EQ(picture.Pixels, std::vector<std::uint8_t>(second.begin(), second.end()));
}

TEST(LatestFrameHandOver, LendsTheNewestBufferAndHandsItBackOnceItIsReadAndSuperseded)
{
    const std::array<std::uint8_t, 8> pixels{1, 2, 3, 0, 4, 5, 6, 0};
    int first = 0;
    int second = 0;
    int third = 0;
    LatestFrame frames;
    AddBuffers(frames, 4);
    EXPECT_FALSE(frames.Borrow()) << "nothing before the first buffer";

    frames.Hold({&first, pixels.data(), 8, 2, 1, StreamPixelFormat::BGRx});
    std::optional<StreamBuffer> lent = frames.Borrow();
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent->Handle, &first);
    EXPECT_EQ(lent->Pixels, pixels.data()) << "read where it lies, not copied";
    // A newer buffer while it is read: the lent one is not handed back to the stream yet.
    EXPECT_EQ(frames.Hold({&second, pixels.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr));
    EXPECT_EQ(frames.TakeReturned(), nullptr);
    EXPECT_TRUE(frames.GiveBack()) << "read and superseded: back to the stream";
    EXPECT_EQ(frames.TakeReturned(), &first);
    EXPECT_EQ(frames.TakeReturned(), nullptr);

    // The newest stays held after its loan, and is lent again while nothing newer comes.
    ASSERT_TRUE(frames.Borrow());
    EXPECT_FALSE(frames.GiveBack());
    lent = frames.Borrow();
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent->Handle, &second);
    EXPECT_EQ(frames.Hold({&third, pixels.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr));

    // The stream takes a lent buffer away only once it is given back, and then not again.
    std::atomic<bool> forgotten{false};
    std::thread stream([&] {
        frames.Forget(&second);
        forgotten = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(forgotten) << "taken away while it was being read";
    frames.GiveBack();
    stream.join();
    EXPECT_TRUE(forgotten);
    EXPECT_EQ(frames.TakeReturned(), nullptr) << "a buffer the stream took away is not handed back to it";

    // A layout other than the bitmap's is not lent, but converted into a copy.
    EXPECT_EQ(frames.Hold({&first, pixels.data(), 8, 2, 1, StreamPixelFormat::RGBx}), Returned(&third));
    EXPECT_FALSE(frames.Borrow());
    StreamPicture picture;
    ASSERT_TRUE(frames.CopyNewest(picture));
    EXPECT_EQ(picture.Pixels, (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 0}));
}

TEST(LatestFrameHandOver, NeverKeepsTheLastBufferTheStreamCouldFill)
{
    const std::array<std::uint8_t, 8> older{1, 2, 3, 0, 4, 5, 6, 0};
    const std::array<std::uint8_t, 8> newer{7, 8, 9, 0, 10, 11, 12, 0};
    int a = 0;
    int b = 0;
    StreamPicture picture;

    // Two buffers: the newest is kept while the other is free to fill...
    LatestFrame two;
    AddBuffers(two, 2);
    EXPECT_EQ(two.Hold({&a, older.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr));
    ASSERT_TRUE(two.Borrow());
    // ...but one that comes while that one is still read is copied and handed back at once.
    EXPECT_EQ(two.Hold({&b, newer.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr, &b));
    EXPECT_TRUE(two.GiveBack());
    EXPECT_EQ(two.TakeReturned(), &a);
    EXPECT_FALSE(two.Borrow()) << "the newest is a copy: nothing of the stream's to lend";
    ASSERT_TRUE(two.CopyNewest(picture));
    EXPECT_EQ(picture.Pixels, std::vector<std::uint8_t>(newer.begin(), newer.end()));
    // Both back with the stream: the next is kept again.
    EXPECT_EQ(two.Hold({&a, older.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr));
    EXPECT_TRUE(two.Borrow());

    // One buffer: never kept, every picture copied.
    LatestFrame one;
    AddBuffers(one, 1);
    EXPECT_EQ(one.Hold({&a, newer.data(), 8, 2, 1, StreamPixelFormat::BGRx}), Returned(nullptr, &a));
    ASSERT_TRUE(one.CopyNewest(picture));
    EXPECT_EQ(picture.Pixels, std::vector<std::uint8_t>(newer.begin(), newer.end()));
    one.Forget(&a);
    EXPECT_FALSE(one.CopyNewest(picture)) << "the copy stays the newest picture";
}

} // namespace
