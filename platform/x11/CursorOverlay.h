#pragma once
// Private to the screen source: draws the pointer's image into a captured frame.

#include <cstddef>
#include <cstdint>

// A cursor image as XFixes gives it: Width x Height premultiplied ARGB words (alpha in the top
// byte), placed with its top-left corner at (Left, Top) in frame coordinates, which may lie
// outside the frame.
struct CursorImage {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    const std::uint32_t* Argb = nullptr;
};

// Composites the cursor over a B,G,R,X frame of width x height pixels, cut off at the frame's edges.
void DrawCursor(std::uint8_t* pixels, int width, int height, std::size_t stride, const CursorImage& cursor);
