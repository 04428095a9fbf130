#pragma once
// Private to the screen source: copies a rectangle of the root window into client memory, through
// an MIT-SHM segment kept from frame to frame, or with a plain GetImage where shared memory cannot
// be had.

#include "x11/MonitorGeometry.h"
#include "x11/XcbReply.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include <xcb/shm.h>
#include <xcb/xcb.h>

// Pixels in the screen's own ZPixmap format, owned by the grabber until its next grab.
struct GrabbedImage {
    std::uint8_t* Pixels = nullptr;
    std::size_t Stride = 0;
};

class ImageGrabber {
public:
    ImageGrabber(xcb_connection_t* connection, xcb_window_t root, int bitsPerPixel, int scanlinePad);
    ~ImageGrabber();
    ImageGrabber(const ImageGrabber&) = delete;
    ImageGrabber& operator=(const ImageGrabber&) = delete;

    // Sends the request for the rectangle, so that other requests can travel with it.
    void Request(const ScreenRect& rect);
    // Waits for the pixels asked for by Request; throws EClientError when the server gave none.
    GrabbedImage Receive();

private:
    struct Segment {
        xcb_shm_seg_t Id = 0;
        std::uint8_t* Memory = nullptr;
        std::size_t Size = 0;
    };
    bool EnsureSegment(std::size_t size);
    void ReleaseSegment();
    void FallBack(const char* reason);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    int bitsPerPixel_;
    int scanlinePad_;
    bool useShm_;
    std::optional<Segment> segment_;
    XcbReply<xcb_get_image_reply_t> plainImage_;  // the last plain GetImage answer

    ScreenRect pending_;
    std::optional<xcb_shm_get_image_cookie_t> shmCookie_;
    std::optional<xcb_get_image_cookie_t> plainCookie_;
};
