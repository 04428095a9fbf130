#include "DisplayFixture.h"

#include <algorithm>

std::unique_ptr<XvfbServer> DisplayTest::server_;
std::unique_ptr<XcbTestClient> DisplayTest::client_;

void DisplayTest::SetUpTestSuite()
{
    server_ = std::make_unique<XvfbServer>(ScreenWidth, ScreenHeight, 24);
    client_ = std::make_unique<XcbTestClient>(server_->DisplayName());
    DrawCells(*client_, ScreenWidth, ScreenHeight);
}

void DisplayTest::TearDownTestSuite()
{
    client_.reset();
    server_.reset();
}

ExpectedFrame ExpectedFrame::Cells(const XcbTestClient& client, int width, int height, int left, int top)
{
    ExpectedFrame frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb colour = client.ColourOf(client.PixelOf(CellColour(left + x, top + y)));
            std::uint8_t* pixel = frame.Pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            pixel[0] = colour.B;
            pixel[1] = colour.G;
            pixel[2] = colour.R;
        }
    return frame;
}

void ExpectedFrame::DrawCursor(const TestCursorShape& shape, int pointerX, int pointerY)
{
    const int left = pointerX - shape.HotX;
    const int top = pointerY - shape.HotY;
    for (int row = 0; row < shape.MaskHeight; ++row)
        for (int column = 0; column < shape.MaskWidth; ++column) {
            const int x = left + column;
            const int y = top + row;
            if (x < 0 || y < 0 || x >= Width || y >= Height)
                continue;
            const Rgb colour = column < shape.ForegroundWidth ? shape.Foreground : shape.Background;
            std::uint8_t* pixel = Pixels.data() + (static_cast<std::size_t>(y) * Width + x) * 4;
            pixel[0] = colour.B;
            pixel[1] = colour.G;
            pixel[2] = colour.R;
        }
}

CaptureBitmap ExpectedFrame::Bitmap() const
{
    return CaptureBitmap{Width, Height, static_cast<std::size_t>(Width) * 4, Pixels.data()};
}

void ExpectSameFrame(const CaptureBitmap& actual, const ExpectedFrame& expected)
{
    ASSERT_EQ(actual.Width, expected.Width);
    ASSERT_EQ(actual.Height, expected.Height);
    ASSERT_NE(actual.Pixels, nullptr);
    ASSERT_GE(actual.Stride, static_cast<std::size_t>(actual.Width) * 4);
    int wrong = 0;
    for (int y = 0; y < actual.Height; ++y)
        for (int x = 0; x < actual.Width; ++x) {
            const std::uint8_t* got = actual.Pixels + y * actual.Stride + x * 4;
            const std::uint8_t* want = expected.Pixels.data() + (static_cast<std::size_t>(y) * expected.Width + x) * 4;
            if (!std::equal(got, got + 3, want) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": B,G,R " << int(got[0]) << "," << int(got[1]) << ","
                              << int(got[2]) << " instead of " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ";
}

TestCursorShape TestCursor()
{
    TestCursorShape shape;
    shape.Width = 16;
    shape.Height = 16;
    shape.MaskWidth = 16;
    shape.MaskHeight = 12;
    shape.ForegroundWidth = 8;
    shape.HotX = 5;
    shape.HotY = 7;
    return shape;
}
