#include "wayland/DrawnCursor.h"

#include "x11/CursorOverlay.h"

#include <algorithm>
#include <cstring>

void DrawnCursor::Draw(StreamPicture& picture, const StreamCursor& cursor)
{
    rows_ = 0;
    if (!cursor.Shown || cursor.Width <= 0 || cursor.Height <= 0)
        return;
    const long long right = std::min<long long>(static_cast<long long>(cursor.Left) + cursor.Width, picture.Width);
    const long long bottom = std::min<long long>(static_cast<long long>(cursor.Top) + cursor.Height, picture.Height);
    left_ = std::max(cursor.Left, 0);
    top_ = std::max(cursor.Top, 0);
    if (right <= left_ || bottom <= top_)
        return;
    rows_ = static_cast<int>(bottom - top_);
    rowBytes_ = static_cast<std::size_t>(right - left_) * 4;
    under_.resize(rowBytes_ * static_cast<std::size_t>(rows_));
    for (int row = 0; row < rows_; ++row)
        std::memcpy(under_.data() + row * rowBytes_,
                    picture.Pixels.data() + (top_ + row) * picture.Stride + static_cast<std::size_t>(left_) * 4,
                    rowBytes_);
    DrawCursor(picture.Pixels.data(), picture.Width, picture.Height, picture.Stride,
               CursorImage{cursor.Left, cursor.Top, cursor.Width, cursor.Height, cursor.Argb.data()});
}

void DrawnCursor::Undo(StreamPicture& picture)
{
    for (int row = 0; row < rows_; ++row)
        std::memcpy(picture.Pixels.data() + (top_ + row) * picture.Stride + static_cast<std::size_t>(left_) * 4,
                    under_.data() + row * rowBytes_, rowBytes_);
    rows_ = 0;
}
