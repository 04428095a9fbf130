#pragma once
// Private to the portal source: what PipeWire's own descriptions of a stream say, in our terms.

#include "wayland/LatestFrame.h"
#include "wayland/StreamPixels.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

struct spa_data;
struct spa_meta_cursor;

// Updates cursor from a buffer's cursor metadata of metaSize bytes: a new position, a new image,
// an invisible pointer, or nothing new at all. Images that do not fit inside the metadata or
// are of an unknown format leave the image as it was.
void ReadCursorMeta(const spa_meta_cursor& meta, std::size_t metaSize, StreamCursor& cursor);

// Where a buffer's picture lies in its memory: its first row at Offset, rows Stride bytes apart.
struct PictureRegion {
    std::size_t Offset = 0;
    std::size_t Stride = 0;
};
// A buffer that carries no picture this time (news of the pointer only, or marked broken).
struct NoPicture {};
// A buffer whose description makes no sense: reading it could go outside its memory.
struct UnusableBuffer {
    std::string Reason;
};

// What the first data plane of a buffer holds, for a picture of width x height pixels of
// bytesPerPixel bytes each. A stride of 0 means rows tightly packed.
std::variant<PictureRegion, NoPicture, UnusableBuffer> PictureIn(const spa_data* data, int width, int height,
                                                                 int bytesPerPixel);
