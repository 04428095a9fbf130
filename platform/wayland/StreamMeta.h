#pragma once
// Private to the portal source: what PipeWire's own descriptions of a stream say, in our terms.

#include "wayland/LatestFrame.h"
#include "wayland/StreamPixels.h"

#include <cstddef>
#include <cstdint>
#include <optional>

struct spa_meta_cursor;

// The layout behind one of PipeWire's video format ids; none for a layout not read here.
std::optional<StreamPixelFormat> FormatOfSpaVideo(std::uint32_t spaVideoFormat);

// Updates cursor from a buffer's cursor metadata of metaSize bytes: a new position, a new image,
// an invisible pointer, or nothing new at all. Images that do not fit inside the metadata or
// are of an unknown format leave the image as it was.
void ReadCursorMeta(const spa_meta_cursor& meta, std::size_t metaSize, StreamCursor& cursor);
