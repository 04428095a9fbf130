// A screen-cast stream's pixels and cursor metadata turned into the frame the encoder gets.
#include "wayland/DrawnCursor.h"
#include "wayland/LatestFrame.h"
#include "wayland/StreamMeta.h"
#include "wayland/StreamPixels.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

using Bgr = std::array<std::uint8_t, 3>;

// A pixel's colour from its position, different in each channel and pixel.
Bgr ColourAt(int x, int y)
{
    // In blue, green, red order. On the 5x3 picture used below nothing wraps around: the last
    // pixel (4,2) gives 10+80+2=92, 100+4+60=164 and 250-28-22=200.
    return {static_cast<std::uint8_t>(10 + x * 20 + y), static_cast<std::uint8_t>(100 + x + y * 30),
            static_cast<std::uint8_t>(250 - x * 7 - y * 11)};
}

// Writes one pixel of the given colour in the stream's byte order, by the format's name.
void WritePixel(const std::string& name, std::uint8_t* out, Bgr colour, std::uint8_t alpha)
{
    // A letter's place in the name is its byte's offset in the pixel: "xRGB" puts 0x5a at byte 0
    // and red at byte 1. The name's length is also the number of bytes written, so "RGB" touches
    // three.
    for (std::size_t i = 0; i < name.size(); ++i) {
        switch (name[i]) {
        case 'B': out[i] = colour[0]; break;
        case 'G': out[i] = colour[1]; break;
        case 'R': out[i] = colour[2]; break;
        case 'A': out[i] = alpha; break;
        default: out[i] = 0x5a; break;  // unused bytes hold something the result must not show
        }
    }
}

struct FormatCase {
    StreamPixelFormat Format;
    std::uint32_t SpaFormat;
    std::string Name;
    std::size_t RowPadding;
};

class StreamPixelConversion : public testing::TestWithParam<FormatCase> {};

// Builds a source picture in the format under test, converts it into a target with a different
// filler, and compares colour by position. Wrong channel order, a wrong pixel size or a mixed-up
// stride each move a colour away from where ColourAt expects it.
TEST_P(StreamPixelConversion, GivesBlueGreenRedInTheirPlacesWhateverTheStride)
{
    const FormatCase& c = GetParam();
    ASSERT_EQ(FormatOfSpaVideo(c.SpaFormat), c.Format);
    constexpr int Width = 5;
    constexpr int Height = 3;
    // The name doubles as the expected pixel size, 3 for RGB and BGR and 4 for the others, and
    // LayoutOf must agree before the source is laid out by it.
    const std::size_t bytesPerPixel = c.Name.size();
    ASSERT_EQ(static_cast<std::size_t>(LayoutOf(c.Format).BytesPerPixel), bytesPerPixel);
    // For RGB with 1 byte of padding this is 5*3+1=16. The padding keeps the filler 0xee, which
    // would turn up as a colour if rows were read as if tightly packed.
    const std::size_t sourceStride = Width * bytesPerPixel + c.RowPadding;
    std::vector<std::uint8_t> source(sourceStride * Height, 0xee);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            WritePixel(c.Name, source.data() + y * sourceStride + x * bytesPerPixel, ColourAt(x, y), 0x80);

    // Rows of 20 bytes in a stride of 28: bytes 20 to 27 of each row must still hold 0xcc after
    // the conversion.
    const std::size_t targetStride = Width * 4 + 8;
    std::vector<std::uint8_t> target(targetStride * Height, 0xcc);
    ConvertToBgrx(c.Format, source.data(), sourceStride, Width, Height, target.data(), targetStride);

    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // The fourth byte is not compared, so this test leaves its value open.
            const std::uint8_t* pixel = target.data() + y * targetStride + x * 4;
            EXPECT_EQ((Bgr{pixel[0], pixel[1], pixel[2]}), ColourAt(x, y)) << c.Name << " at " << x << "," << y;
        }
        // The target's own row padding is left alone.
        for (std::size_t i = Width * 4; i < targetStride; ++i)
            EXPECT_EQ(target[y * targetStride + i], 0xcc) << c.Name;
    }
}

// A format may appear more than once with different paddings. RGB with 1 and BGR with 3 give
// strides of 16 and 18, so a row need not be a whole number of pixels long, and in the BGR case
// not a multiple of four either.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, StreamPixelConversion,
    testing::Values(FormatCase{StreamPixelFormat::BGRx, SPA_VIDEO_FORMAT_BGRx, "BGRx", 0},
                    FormatCase{StreamPixelFormat::BGRx, SPA_VIDEO_FORMAT_BGRx, "BGRx", 12},
                    FormatCase{StreamPixelFormat::BGRA, SPA_VIDEO_FORMAT_BGRA, "BGRA", 4},
                    FormatCase{StreamPixelFormat::RGBx, SPA_VIDEO_FORMAT_RGBx, "RGBx", 0},
                    FormatCase{StreamPixelFormat::RGBx, SPA_VIDEO_FORMAT_RGBx, "RGBx", 60},
                    FormatCase{StreamPixelFormat::RGBA, SPA_VIDEO_FORMAT_RGBA, "RGBA", 4},
                    FormatCase{StreamPixelFormat::xRGB, SPA_VIDEO_FORMAT_xRGB, "xRGB", 0},
                    FormatCase{StreamPixelFormat::xRGB, SPA_VIDEO_FORMAT_xRGB, "xRGB", 8},
                    FormatCase{StreamPixelFormat::xBGR, SPA_VIDEO_FORMAT_xBGR, "xBGR", 4},
                    FormatCase{StreamPixelFormat::RGB, SPA_VIDEO_FORMAT_RGB, "RGB", 0},
                    FormatCase{StreamPixelFormat::RGB, SPA_VIDEO_FORMAT_RGB, "RGB", 1},
                    FormatCase{StreamPixelFormat::BGR, SPA_VIDEO_FORMAT_BGR, "BGR", 3},
                    FormatCase{StreamPixelFormat::ARGB, SPA_VIDEO_FORMAT_ARGB, "ARGB", 0},
                    FormatCase{StreamPixelFormat::ABGR, SPA_VIDEO_FORMAT_ABGR, "ABGR", 4}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        // The padding is part of the test name because googletest wants the names in a suite to be
        // unique, and formats repeat in the table.
        return info.param.Name + "_padding" + std::to_string(info.param.RowPadding);
    });

// I420 keeps its channels in separate planes and RGB16 squeezes a pixel into two bytes, so neither
// can be described by one byte position per channel.
TEST(StreamPixelFormats, OnlyTheLayoutsReadHereAreRecognised)
{
    EXPECT_FALSE(FormatOfSpaVideo(SPA_VIDEO_FORMAT_I420));
    EXPECT_FALSE(FormatOfSpaVideo(SPA_VIDEO_FORMAT_RGB16));
    EXPECT_FALSE(FormatOfSpaVideo(SPA_VIDEO_FORMAT_UNKNOWN));
}

// Cursor metadata as a stream lays it out: the cursor record, then a bitmap record, then the
// bitmap's rows, Stride bytes apart.
class CursorMetadata {
public:
    // The id 1 marks the record as valid, and the final 0 is bitmap_offset: without WithImage the
    // metadata says there is no new image. bytes_ has its initial size before this body runs, so
    // Cursor() already refers to real storage.
    CursorMetadata(int x, int y, int hotX, int hotY) { Cursor() = {1, 0, {x, y}, {hotX, hotY}, 0}; }

    // A Width x Height RGBA image (straight alpha), every pixel the same, rows padded by 4 bytes.
    CursorMetadata& WithImage(int width, int height, Bgr colour, std::uint8_t alpha, std::uint32_t format = SPA_VIDEO_FORMAT_RGBA)
    {
        const std::size_t stride = static_cast<std::size_t>(width) * 4 + 4;
        // Growing the vector keeps the cursor record at its start but may move it, so a reference
        // taken from Cursor() earlier must not be used after this call.
        bytes_.resize(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + stride * height, 0);
        // The two offsets have different origins: this one counts from the start of the cursor
        // record, while the one in the bitmap record counts from the start of that bitmap record
        // to its pixels.
        Cursor().bitmap_offset = sizeof(spa_meta_cursor);
        spa_meta_bitmap bitmap{format, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
                               static_cast<std::int32_t>(stride), sizeof(spa_meta_bitmap)};
        std::memcpy(bytes_.data() + sizeof(spa_meta_cursor), &bitmap, sizeof(bitmap));
        std::uint8_t* pixels = bytes_.data() + sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                WritePixel("RGBA", pixels + y * stride + x * 4, colour, alpha);
        return *this;
    }
    spa_meta_cursor& Cursor() { return *reinterpret_cast<spa_meta_cursor*>(bytes_.data()); }
    // Hands over the size of the whole block along with the record, which gives the reader a bound
    // to check the offsets and rows against.
    void ReadInto(StreamCursor& cursor) { ReadCursorMeta(Cursor(), bytes_.size(), cursor); }

private:
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(sizeof(spa_meta_cursor), 0);
};

constexpr Bgr Background{40, 80, 120};

// Fills just the three colour bytes of each pixel; the fourth byte and the 8 bytes of row padding
// stay 0. A picture 12 pixels wide has a stride of 56.
StreamPicture PlainPicture(int width, int height)
{
    StreamPicture picture{width, height, static_cast<std::size_t>(width) * 4 + 8, {}};
    picture.Pixels.assign(picture.Stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(picture.Pixels.data() + y * picture.Stride + x * 4, Background.data(), 3);
    return picture;
}

Bgr At(const StreamPicture& picture, int x, int y)
{
    const std::uint8_t* pixel = picture.Pixels.data() + y * picture.Stride + x * 4;
    return {pixel[0], pixel[1], pixel[2]};
}

struct CursorCase {
    const char* Where;
    int X;  // the pointer's position; the image's hotspot is at (2, 1)
    int Y;
};

class CursorFromMetadata : public testing::TestWithParam<CursorCase> {};

// Draws an opaque white 4x3 cursor on a plain picture, checks every pixel against the rectangle it
// should cover, then undoes the drawing.
TEST_P(CursorFromMetadata, IsDrawnAtItsHotspotCutOffAtTheEdgesAndTakenOffAgain)
{
    constexpr int Width = 12;
    constexpr int Height = 9;
    constexpr Bgr White{255, 255, 255};
    const CursorCase& c = GetParam();
    StreamCursor cursor;
    // The metadata is a temporary that is gone after this statement, so the cursor must hold its
    // own image by the time it is drawn.
    CursorMetadata(c.X, c.Y, 2, 1).WithImage(4, 3, White, 255).ReadInto(cursor);
    ASSERT_TRUE(cursor.Shown);

    StreamPicture picture = PlainPicture(Width, Height);
    const std::vector<std::uint8_t> before = picture.Pixels;
    DrawnCursor drawn;
    drawn.Draw(picture, cursor);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // The image starts at the pointer less the hotspot, so it spans X-2 to X+1 and Y-1 to
            // Y+1. With the pointer at (0,4) that is columns -2 to 1, of which 0 and 1 are on the
            // picture.
            const bool covered = x >= c.X - 2 && x < c.X + 2 && y >= c.Y - 1 && y < c.Y + 2;
            EXPECT_EQ(At(picture, x, y), covered ? White : Background) << c.Where << " at " << x << "," << y;
        }
    drawn.Undo(picture);
    // Compares the whole buffer, so the fourth bytes and the row padding must be back as they were
    // too, not just the colours.
    EXPECT_EQ(picture.Pixels, before) << c.Where;
}

// For the last case the covered rectangle misses the picture, so drawing and undoing must both
// leave it as it was. The Where texts are also test names, hence the underscores instead of
// spaces.
INSTANTIATE_TEST_SUITE_P(EveryEdge, CursorFromMetadata,
                         testing::Values(CursorCase{"inside", 5, 4}, CursorCase{"left", 0, 4},
                                         CursorCase{"right", 11, 4}, CursorCase{"top", 5, 0},
                                         CursorCase{"bottom", 5, 8}, CursorCase{"top_left_corner", 1, 0},
                                         CursorCase{"bottom_right_corner", 11, 8},
                                         CursorCase{"wholly_outside", 40, -20}),
                         [](const testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.Where); });

// One StreamCursor goes through a series of updates, so each step depends on the state the one
// before it left behind.
TEST(CursorFromMetadataUpdates, KeepTheImageWhenOnlyThePositionIsNewAndHideAnInvisiblePointer)
{
    StreamCursor cursor;
    CursorMetadata(3, 3, 1, 1).WithImage(2, 2, {0, 0, 255}, 128).ReadInto(cursor);
    // Straight alpha made premultiplied: half-transparent red.
    ASSERT_EQ(cursor.Argb.size(), 4u);
    // The red channel becomes 255*128/255 = 128 = 0x80, beside an alpha of 0x80; blue and green
    // stay 0. The position checked next is the pointer less the hotspot: 3-1=2 on both axes.
    EXPECT_EQ(cursor.Argb[0], 0x80800000u);
    EXPECT_EQ(cursor.Left, 2);
    EXPECT_EQ(cursor.Top, 2);

    // The hotspot (0,0) in this record is ignored in favour of the kept (1,1): 7-1=6 and 5-1=4.
    // Taking the new one would give 7 and 5.
    CursorMetadata(7, 5, 0, 0).ReadInto(cursor);  // no bitmap: the same image, hotspot too
    EXPECT_TRUE(cursor.Shown);
    EXPECT_EQ(cursor.Left, 6);
    EXPECT_EQ(cursor.Top, 4);
    EXPECT_EQ(cursor.Width, 2);

    // With id 0 the position (9,9) must be ignored as well, so Left remains 6 from the update
    // before.
    CursorMetadata none(9, 9, 0, 0);
    none.Cursor().id = 0;  // nothing new at all
    none.ReadInto(cursor);
    EXPECT_EQ(cursor.Left, 6);

    // An invisible pointer still has a bitmap record, but that record's own pixel offset is 0.
    // This differs from the case above, where bitmap_offset in the cursor record is 0 and the old
    // image is kept; here the image must go, leaving a width of 0.
    CursorMetadata invisible(7, 5, 0, 0);
    invisible.WithImage(2, 2, {0, 0, 0}, 0);
    std::memset(reinterpret_cast<std::uint8_t*>(&invisible.Cursor()) + sizeof(spa_meta_cursor) +
                    offsetof(spa_meta_bitmap, offset), 0, sizeof(std::uint32_t));
    invisible.ReadInto(cursor);
    EXPECT_EQ(cursor.Width, 0);
    StreamPicture picture = PlainPicture(10, 10);
    const std::vector<std::uint8_t> before = picture.Pixels;
    DrawnCursor drawn;
    drawn.Draw(picture, cursor);
    EXPECT_EQ(picture.Pixels, before);
}

// A good image is read first, so that the test can tell a rejected image from one that was
// accepted in part.
TEST(CursorFromMetadataUpdates, IgnoresAnImageThatDoesNotFitItsMetadata)
{
    StreamCursor cursor;
    CursorMetadata(3, 3, 0, 0).WithImage(2, 2, {1, 2, 3}, 255).ReadInto(cursor);
    CursorMetadata broken(4, 4, 0, 0);
    broken.WithImage(2, 2, {9, 9, 9}, 255);
    auto* bitmap = reinterpret_cast<spa_meta_bitmap*>(reinterpret_cast<std::uint8_t*>(&broken.Cursor()) +
                                                      sizeof(spa_meta_cursor));
    // The rows are 2*4+4=12 bytes apart, so 1000 of them would need about 12000 bytes where 24 are
    // present.
    bitmap->size.height = 1000;  // rows beyond the end of the metadata
    broken.ReadInto(cursor);
    ASSERT_EQ(cursor.Width, 2);
    // Still the first image: blue 1, green 2 and red 3 under full alpha. The rejected one would
    // have given 9 in each colour.
    EXPECT_EQ(cursor.Argb[0], 0xff030201u);
}

TEST(StreamBufferLayout, EveryBufferIsReadWithinItsMemoryOrSkipped)
{
    // A picture of 4x3 BGRx pixels: rows of 16 bytes, 48 bytes tightly packed.
    struct Expected {
        std::size_t offset;
        std::size_t stride;
    };
    // The columns from offset to flags mirror spa_chunk, and maxSize is the size of the memory
    // behind it. The last row of a picture needs its 16 bytes but no padding: a stride of 22 needs
    // 2*22+16=60 bytes, not 66. At offset 17 the data ends at 17+47=64, inside the memory, but the
    // picture would end at 17+2*16+16=65.
    const struct {
        const char* what;
        std::uint32_t maxSize;
        std::uint32_t offset;
        std::uint32_t size;
        std::int32_t stride;
        std::uint32_t flags;
        bool mapped;
        std::variant<Expected, NoPicture, std::string> result;  // string: a part of the reason
    } cases[] = {
        {"tightly packed", 48, 0, 48, 16, 0, true, Expected{0, 16}},
        {"stride 0 means tightly packed", 48, 0, 48, 0, 0, true, Expected{0, 16}},
        {"padded rows, the last one short", 60, 0, 60, 22, 0, true, Expected{0, 22}},
        {"at an offset", 64, 16, 48, 16, 0, true, Expected{16, 16}},
        {"no data this time", 48, 0, 0, 16, 0, true, NoPicture{}},
        {"marked broken", 48, 0, 48, 16, SPA_CHUNK_FLAG_CORRUPTED, true, NoPicture{}},
        {"memory 0 bytes long", 0, 0, 48, 16, 0, true, std::string("0 bytes long")},
        {"negative stride", 48, 0, 48, -16, 0, true, std::string("stride -16")},
        {"rows shorter than the picture's", 48, 0, 48, 12, 0, true, std::string("rows of 12 bytes")},
        {"offset beyond the memory", 48, 48, 1, 16, 0, true, std::string("outside its memory")},
        {"data running past the memory", 64, 32, 48, 16, 0, true, std::string("outside its memory")},
        {"picture running past the memory", 47, 0, 47, 16, 0, true, std::string("does not fit")},
        {"picture past the memory at an offset", 64, 17, 47, 16, 0, true, std::string("does not fit")},
        {"stride too large for the memory", 48, 0, 48, 17, 0, true, std::string("does not fit")},
        {"memory not mapped", 48, 0, 48, 16, 0, false, std::string("not mapped")},
    };
    // As large as the largest maxSize in the table, so the sizes claimed for it are real.
    std::vector<std::uint8_t> memory(64);
    for (const auto& c : cases) {
        spa_chunk chunk{};
        chunk.offset = c.offset;
        chunk.size = c.size;
        chunk.stride = c.stride;
        chunk.flags = static_cast<std::int32_t>(c.flags);
        spa_data data{};
        data.maxsize = c.maxSize;
        data.data = c.mapped ? memory.data() : nullptr;
        data.chunk = &chunk;
        // The arguments after the data are the width, the height and the bytes per pixel: 4x3 at 4
        // bytes.
        const auto picture = PictureIn(&data, 4, 3, 4);
        if (const auto* expected = std::get_if<Expected>(&c.result)) {
            const auto* region = std::get_if<PictureRegion>(&picture);
            ASSERT_NE(region, nullptr) << c.what;
            EXPECT_EQ(region->Offset, expected->offset) << c.what;
            EXPECT_EQ(region->Stride, expected->stride) << c.what;
            // Checks the promise itself and not just the table's numbers: the end of the third
            // row, two strides and 16 bytes past the offset, lies within the memory.
            EXPECT_LE(region->Offset + region->Stride * 2 + 16, c.maxSize) << c.what;
        } else if (std::holds_alternative<NoPicture>(c.result)) {
            EXPECT_TRUE(std::holds_alternative<NoPicture>(picture)) << c.what;
        } else {
            const auto* unusable = std::get_if<UnusableBuffer>(&picture);
            ASSERT_NE(unusable, nullptr) << c.what;
            // Looks for a part of the reason, so the test tells which check refused the buffer
            // without fixing the whole wording.
            EXPECT_NE(unusable->Reason.find(std::get<std::string>(c.result)), std::string::npos)
                << c.what << ": " << unusable->Reason;
        }
    }
    EXPECT_TRUE(std::holds_alternative<UnusableBuffer>(PictureIn(nullptr, 4, 3, 4))) << "no data plane at all";
}

} // namespace
