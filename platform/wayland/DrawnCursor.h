#pragma once
// Private to the portal source: the pointer drawn into a picture that may be sent again at the
// next tick with the pointer elsewhere, so what lay under it is kept and put back first.

#include "wayland/LatestFrame.h"

#include <cstdint>
#include <vector>

class DrawnCursor {
public:
    // Draws the cursor over the picture, cut off at its edges, after keeping what it covers.
    void Draw(StreamPicture& picture, const StreamCursor& cursor);
    // Puts back what the last Draw covered on this picture.
    void Undo(StreamPicture& picture);

private:
    int left_ = 0;
    int top_ = 0;
    int rows_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> under_;
};
