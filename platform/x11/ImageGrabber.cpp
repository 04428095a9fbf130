#include "x11/ImageGrabber.h"

#include "Errors.h"
#include "x11/PixelConversion.h"
#include "x11/XcbFailure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>

ImageGrabber::ImageGrabber(xcb_connection_t* connection, xcb_window_t root, int bitsPerPixel, int scanlinePad)
    : connection_(connection), root_(root), bitsPerPixel_(bitsPerPixel), scanlinePad_(scanlinePad), useShm_(true)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_shm_id);
    if (extension == nullptr || !extension->present)
        FallBack("the X server has no MIT-SHM extension");
}

ImageGrabber::~ImageGrabber()
{
    // A request still unanswered (a grab that failed half-way) must not leave its reply queued.
    if (shmCookie_)
        xcb_discard_reply(connection_, shmCookie_->sequence);
    if (plainCookie_)
        xcb_discard_reply(connection_, plainCookie_->sequence);
    ReleaseSegment();
}

void ImageGrabber::FallBack(const char* reason)
{
    useShm_ = false;
    std::fprintf(stderr, "screen capture: %s; using plain GetImage, which is slower\n", reason);
}

bool ImageGrabber::EnsureSegment(std::size_t size)
{
    if (segment_ && segment_->Size >= size)
        return true;
    ReleaseSegment();

    const int systemId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (systemId < 0) {
        FallBack(("no shared memory segment of " + std::to_string(size) + " bytes: " + std::strerror(errno)).c_str());
        return false;
    }
    void* memory = shmat(systemId, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        const int error = errno;
        shmctl(systemId, IPC_RMID, nullptr);
        FallBack((std::string("cannot map the shared memory segment: ") + std::strerror(error)).c_str());
        return false;
    }
    const xcb_shm_seg_t id = xcb_generate_id(connection_);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, id, static_cast<std::uint32_t>(systemId), 0)));
    // Marked for removal now: the kernel frees it once both this process and the server let go,
    // even if this process dies.
    shmctl(systemId, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(connection_)) {
        shmdt(memory);
        if (xcb_connection_has_error(connection_))
            ThrowDisplayFailure(connection_);
        FallBack("the X server cannot attach this process's shared memory (a display on another machine?)");
        return false;
    }
    segment_ = Segment{id, static_cast<std::uint8_t*>(memory), size};
    return true;
}

void ImageGrabber::ReleaseSegment()
{
    if (!segment_)
        return;
    if (!xcb_connection_has_error(connection_))
        xcb_shm_detach(connection_, segment_->Id);
    shmdt(segment_->Memory);
    segment_.reset();
}

void ImageGrabber::Request(const ScreenRect& rect)
{
    pending_ = rect;
    const std::size_t size = ZPixmapStride(rect.Width, bitsPerPixel_, scanlinePad_) * static_cast<std::size_t>(rect.Height);
    const auto x = static_cast<std::int16_t>(rect.X);
    const auto y = static_cast<std::int16_t>(rect.Y);
    const auto width = static_cast<std::uint16_t>(rect.Width);
    const auto height = static_cast<std::uint16_t>(rect.Height);
    if (useShm_ && EnsureSegment(size)) {
        shmCookie_ = xcb_shm_get_image(connection_, root_, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                       segment_->Id, 0);
    } else {
        plainImage_.reset();  // the old picture's memory goes before the new one arrives
        plainCookie_ = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, width, height, ~0u);
    }
}

GrabbedImage ImageGrabber::Receive()
{
    const std::size_t stride = ZPixmapStride(pending_.Width, bitsPerPixel_, scanlinePad_);
    if (shmCookie_) {
        const auto cookie = *shmCookie_;
        shmCookie_.reset();
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(connection_, cookie, nullptr));
        if (!reply)
            ThrowDisplayFailure(connection_);
        return GrabbedImage{segment_->Memory, stride};
    }
    const auto cookie = *plainCookie_;
    plainCookie_.reset();
    plainImage_.reset(xcb_get_image_reply(connection_, cookie, nullptr));
    if (!plainImage_)
        ThrowDisplayFailure(connection_);
    if (static_cast<std::size_t>(xcb_get_image_data_length(plainImage_.get())) < stride * static_cast<std::size_t>(pending_.Height))
        throw EClientError("Canvas does not allow drawing");
    return GrabbedImage{xcb_get_image_data(plainImage_.get()), stride};
}
