#include "wayland/StreamMeta.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

std::optional<StreamPixelFormat> FormatOfSpaVideo(std::uint32_t spaVideoFormat)
{
    switch (spaVideoFormat) {
    case SPA_VIDEO_FORMAT_BGRx: return StreamPixelFormat::BGRx;
    case SPA_VIDEO_FORMAT_BGRA: return StreamPixelFormat::BGRA;
    case SPA_VIDEO_FORMAT_RGBx: return StreamPixelFormat::RGBx;
    case SPA_VIDEO_FORMAT_RGBA: return StreamPixelFormat::RGBA;
    case SPA_VIDEO_FORMAT_xRGB: return StreamPixelFormat::xRGB;
    case SPA_VIDEO_FORMAT_xBGR: return StreamPixelFormat::xBGR;
    case SPA_VIDEO_FORMAT_RGB: return StreamPixelFormat::RGB;
    case SPA_VIDEO_FORMAT_BGR: return StreamPixelFormat::BGR;
    case SPA_VIDEO_FORMAT_ARGB: return StreamPixelFormat::ARGB;
    case SPA_VIDEO_FORMAT_ABGR: return StreamPixelFormat::ABGR;
    default: return std::nullopt;
    }
}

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
