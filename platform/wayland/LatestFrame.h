#pragma once
// Private to the portal source: the hand-over from the stream's thread to the capturing one.
// The stream holds on to its newest buffer only (never a queue of old ones) and gives the one
// before back. The capturing side either borrows the newest and reads it where it lies (no copy:
// the stream's buffer is encoded directly), or copies it into its own picture when it must draw
// on it or convert it. A borrowed buffer is given back to the stream once it has been read and
// something newer has come; until then the stream cannot take it away.
// The compositor is never left without a buffer to fill: a buffer whose keeping would leave it
// none (a stream of one or two buffers, the other one still being read) is copied here and
// given back at once.
// One lock, held to swap the buffer held or copy it out; the buffer's loan, its giving back and
// the stream taking a buffer away are decided under it together, so a buffer is never both
// forgotten and handed back. The pointer's state is a plain latest value, apart from all that.

#include "LatestValue.h"
#include "wayland/StreamPixels.h"

#include <array>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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
    // The stream's side. Added and Forget count the stream's buffers: Forget is told of one the
    // stream takes away, which the frame is not read from any more (a borrowed one is waited for
    // first). Hold makes buffer the newest and returns the handles the stream may reuse now
    // (nullptr where none): the one held before, unless it is borrowed (it comes back through
    // TakeReturned), and buffer itself when it was copied instead of kept.
    void Added();
    std::array<const void*, 2> Hold(const StreamBuffer& buffer);
    void Forget(const void* handle);
    void PublishCursor(const StreamCursor& cursor) { cursor_.Publish(cursor); }
    // A buffer given back by the capturing side that the stream may reuse now; nullptr if none.
    // Asked with the stream's own lock held, so the buffer cannot be taken away in between.
    const void* TakeReturned();

    // The capturing side. When a buffer newer than the last one copied is held, or picture is
    // empty, converts the newest into picture and returns true; otherwise leaves it as it is.
    bool CopyNewest(StreamPicture& picture);
    // Lends the newest buffer (the same again if nothing newer has come) until GiveBack, when
    // it is in the CaptureBitmap layout already; none before the first or in another layout.
    // One at a time.
    std::optional<StreamBuffer> Borrow();
    // Ends the loan. True when the buffer is no longer the newest, so the stream is to be told
    // to take it back (TakeReturned gives it).
    bool GiveBack();
    StreamCursor Cursor() const { return cursor_.Read(); }
    // Pictures held so far, all told.
    std::uint64_t Pictures() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable given_back_;
    std::uint64_t pictures_ = 0;
    // The newest picture: a buffer of the stream's, or (Handle nullptr) copied_.
    StreamBuffer held_;
    bool heldCopied_ = true;
    StreamPicture copied_;
    std::size_t buffers_ = 0;  // the stream's, all told
    const void* borrowed_ = nullptr;
    const void* superseded_ = nullptr;  // borrowed and no longer the newest
    std::vector<const void*> returned_;
    LatestValue<StreamCursor> cursor_;
};
