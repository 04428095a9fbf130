#pragma once
// Drives a test's X server through xcb: draws known content on the root window, sets the root
// window's cursor and moves the pointer.

#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>

struct Rgb {
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    bool operator==(const Rgb&) const = default;
};

// A cursor drawn from two rectangles: the mask (what is shown) and, inside it, the part in the
// foreground colour; the rest of the mask is in the background colour.
struct TestCursorShape {
    int Width = 16;
    int Height = 16;
    int MaskWidth = 16;
    int MaskHeight = 16;
    int ForegroundWidth = 0;  // columns 0 .. ForegroundWidth-1 of the mask
    int HotX = 0;
    int HotY = 0;
    Rgb Foreground{255, 0, 0};
    Rgb Background{0, 0, 255};
};

class XcbTestClient {
public:
    explicit XcbTestClient(const std::string& displayName);
    ~XcbTestClient();
    XcbTestClient(const XcbTestClient&) = delete;
    XcbTestClient& operator=(const XcbTestClient&) = delete;

    xcb_connection_t* Connection() const { return connection_; }
    xcb_window_t Root() const { return screen_->root; }
    int RootDepth() const { return screen_->root_depth; }

    // The root's pixel value for a colour (TrueColor masks of the root visual, channels cut to
    // the visual's bits) and the colour a perfect reader of that pixel sees.
    std::uint32_t PixelOf(Rgb colour) const;
    Rgb ColourOf(std::uint32_t pixel) const;

    void FillRectangle(int x, int y, int width, int height, Rgb colour);
    // width x height B,G,R,X pixels onto a 24-bit root at (0, 0), in bands that fit a request.
    void PutBgrxImage(const std::vector<std::uint8_t>& pixels, int width, int height);
    void SetRootCursor(const TestCursorShape& shape);
    void WarpPointer(int x, int y);
    // Waits until the server has handled everything sent so far.
    void Sync();

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_visualtype_t* visual_ = nullptr;
    xcb_gcontext_t gc_;
};

// The known content of the tests: 16x16 cells of distinct flat colours, which JPEG keeps close
// (each 8x8 block and each chroma block lies within one cell).
Rgb CellColour(int x, int y);
void DrawCells(XcbTestClient& client, int width, int height);
