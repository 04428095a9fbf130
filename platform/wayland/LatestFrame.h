#pragma once
// Private to the portal source: the hand-over from the stream's thread to the capturing one.
// The stream holds on to its newest buffer only (never a queue of old ones) and gives the one
// before back; the capturing side copies the newest into its own picture when it wants a frame,
// so a stream that delivers thirty frames a second costs one copy per frame actually sent.
// One lock, held to swap the buffer held, copy it out or copy the small cursor state.

#include "wayland/StreamPixels.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// A picture in the CaptureBitmap layout (B,G,R,X).
struct StreamPicture {
    int Width = 0;
    int Height = 0;
    std::size_t Stride = 0;
    std::vector<std::uint8_t> Pixels;
};

// One buffer of the stream as it arrived, in the stream's own memory.
struct StreamBuffer {
    const void* Handle = nullptr;  // the stream's name for the buffer, to give it back
    const std::uint8_t* Pixels = nullptr;
    std::size_t Stride = 0;
    int Width = 0;
    int Height = 0;
    StreamPixelFormat Format = StreamPixelFormat::BGRx;
};

// The pointer as the stream's metadata last described it.
struct StreamCursor {
    bool Shown = false;
    int Left = 0;  // top-left corner of its image on the picture: position less hotspot
    int Top = 0;
    int HotspotX = 0;  // within the image; kept with it, as the metadata sends both only on change
    int HotspotY = 0;
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Argb;  // premultiplied, Width x Height
};

class LatestFrame {
public:
    // The stream's side. Hold makes buffer the newest and returns the handle of the one held
    // before (nullptr if none), which the stream may reuse now. Forget is told of a buffer the
    // stream takes away; the frame is not to be read from it any more.
    const void* Hold(const StreamBuffer& buffer);
    void Forget(const void* handle);
    void PublishCursor(const StreamCursor& cursor);

    // The capturing side. When a buffer newer than the last one copied is held, converts it
    // into picture and returns true; otherwise leaves picture as it is.
    bool CopyNewest(StreamPicture& picture);
    StreamCursor Cursor() const;

private:
    mutable std::mutex mutex_;
    StreamBuffer held_;
    bool heldCopied_ = true;
    StreamCursor cursor_;
};
