#pragma once
// Where the pixels of a frame come from: the X server, or the desktop's screen-cast portal.

#include "CaptureBitmap.h"

class PictureSource {
public:
    virtual ~PictureSource() = default;

    // Fills bitmap with the primary monitor as it is now, the pointer drawn in, its pixels lent
    // until the next Grab or the source's end. Returns false, bitmap empty, when the source has
    // no picture to give yet (the desktop has not answered, or its stream has sent no frame);
    // that is no failure. Throws EClientError with the message the user sees.
    virtual bool Grab(CaptureBitmap& bitmap) = 0;

    // Done with the picture of the last Grab. A source that lent its producer's own memory (a
    // screen-cast stream's buffer) gives it back now and empties bitmap; others keep it lent.
    virtual void GiveBack(CaptureBitmap& bitmap) noexcept { (void)bitmap; }

    // Whether a source that failed is dropped and opened anew for the next frame (a display
    // connection that broke), or kept, repeating its failure until the capture ends (a desktop
    // that refused must not be asked again at every tick).
    virtual bool ReopenAfterFailure() const noexcept = 0;
};
