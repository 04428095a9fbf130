#include "wayland/StreamMeta.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

void ReadCursorMeta(const spa_meta_cursor& meta, std::size_t metaSize, StreamCursor& cursor)
{
    if (!spa_meta_cursor_is_valid(&meta) || metaSize < sizeof(spa_meta_cursor))
        return;
    if (meta.bitmap_offset >= sizeof(spa_meta_cursor) &&
        meta.bitmap_offset <= metaSize - sizeof(spa_meta_bitmap)) {
        const auto* bitmapStart = reinterpret_cast<const std::uint8_t*>(&meta) + meta.bitmap_offset;
        const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(bitmapStart);
        const std::size_t room = metaSize - meta.bitmap_offset;
        if (spa_meta_bitmap_is_valid(bitmap)) {
            const std::optional<StreamPixelFormat> format = FormatOfSpaVideo(bitmap->format);
            const std::size_t width = bitmap->size.width;
            const std::size_t height = bitmap->size.height;
            if (bitmap->offset == 0 || width == 0 || height == 0) {
                cursor.Width = cursor.Height = 0;  // an invisible pointer
                cursor.Argb.clear();
            } else if (format && bitmap->offset >= sizeof(spa_meta_bitmap) && bitmap->stride > 0 &&
                       static_cast<std::size_t>(bitmap->stride) >= width * LayoutOf(*format).BytesPerPixel &&
                       bitmap->offset + (height - 1) * bitmap->stride + width * LayoutOf(*format).BytesPerPixel <= room) {
                cursor.Width = static_cast<int>(width);
                cursor.Height = static_cast<int>(height);
                cursor.Argb = PremultipliedArgb(*format, bitmapStart + bitmap->offset,
                                                static_cast<std::size_t>(bitmap->stride), cursor.Width, cursor.Height);
                cursor.HotspotX = meta.hotspot.x;
                cursor.HotspotY = meta.hotspot.y;
            }
        }
    }
    cursor.Shown = true;
    cursor.Left = meta.position.x - cursor.HotspotX;
    cursor.Top = meta.position.y - cursor.HotspotY;
}

std::variant<PictureRegion, NoPicture, UnusableBuffer> PictureIn(const spa_data* data, int width, int height,
                                                                 int bytesPerPixel)
{
    if (data == nullptr || data->chunk == nullptr)
        return UnusableBuffer{"it has no data plane"};
    const spa_chunk& chunk = *data->chunk;
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
        return NoPicture{};
    if (data->data == nullptr)
        return UnusableBuffer{"its memory is not mapped"};
    if (data->maxsize == 0)
        return UnusableBuffer{"its memory is 0 bytes long"};
    if (chunk.stride < 0)
        return UnusableBuffer{"its rows run backwards (stride " + std::to_string(chunk.stride) + ")"};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
    const std::size_t stride = chunk.stride > 0 ? static_cast<std::size_t>(chunk.stride) : rowBytes;
    if (stride < rowBytes)
        return UnusableBuffer{"its rows of " + std::to_string(stride) + " bytes are shorter than a row of the picture (" +
                              std::to_string(rowBytes) + ")"};
    const std::size_t maxSize = data->maxsize;
    if (chunk.offset >= maxSize || chunk.size > maxSize - chunk.offset)
        return UnusableBuffer{"its data (" + std::to_string(chunk.size) + " bytes at " + std::to_string(chunk.offset) +
                              ") lies outside its memory (" + std::to_string(maxSize) + " bytes)"};
    const std::size_t pictureBytes = stride * static_cast<std::size_t>(height - 1) + rowBytes;
    if (pictureBytes > maxSize - chunk.offset)
        return UnusableBuffer{"a picture of " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                              std::to_string(chunk.offset) + " does not fit in its memory (" + std::to_string(maxSize) +
                              " bytes)"};
    return PictureRegion{chunk.offset, stride};
}
