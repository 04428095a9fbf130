#pragma once
// What the display tests share: a private Xvfb, a client that draws on it, and the expected
// picture of the known content.

#include "CaptureBitmap.h"
#include "XcbTestClient.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Odd sizes, so that no row or column count is a multiple of a JPEG block.
constexpr int ScreenWidth = 643;
constexpr int ScreenHeight = 481;

// The content the test drew, as B,G,R,X, possibly with a cursor laid over it.
struct ExpectedFrame {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;

    // The cells as a reader of this display sees them, from (left, top) of the root window on.
    static ExpectedFrame Cells(const XcbTestClient& client, int width, int height, int left = 0, int top = 0);
    // The test cursor with its hotspot at (pointerX, pointerY), cut off at the frame's edges.
    void DrawCursor(const TestCursorShape& shape, int pointerX, int pointerY);
    CaptureBitmap Bitmap() const;
};

// Compares two frames pixel for pixel (the fourth byte not), reporting the first differences.
void ExpectSameFrame(const CaptureBitmap& actual, const ExpectedFrame& expected);

// The cursor of the tests: a 16x12 shape in a 16x16 image, red left of column 8, blue right of it,
// hotspot at (5, 7), so that any shift of the image shows.
TestCursorShape TestCursor();

// One private Xvfb for the tests of a suite, with the known cells drawn on it.
class DisplayTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static XvfbServer& Server() { return *server_; }
    static XcbTestClient& Client() { return *client_; }

private:
    static std::unique_ptr<XvfbServer> server_;
    static std::unique_ptr<XcbTestClient> client_;
};
