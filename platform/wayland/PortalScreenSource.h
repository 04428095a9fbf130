#pragma once
// The picture of one monitor on a Wayland desktop: granted by the desktop's screen-cast portal,
// received as a PipeWire stream. Asking and receiving run on threads of their own, so Grab never
// waits: until the grant and the first frame have come it has nothing to give.

#include "PictureSource.h"
#include "wayland/PortalRequests.h"

#include <QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class DrawnCursor;
class PipeWireStream;
class ScreenCastDialogue;
struct StreamPicture;

// The restore token of the latest grant, handed from one source to the next so the desktop
// need not ask twice in one run. Kept in memory only.
class RestoreToken {
public:
    std::string Get() const;
    void Set(std::string token);

private:
    mutable std::mutex mutex_;
    std::string token_;
};

class PortalScreenSource final : public PictureSource {
public:
    // Asks the portal at once. busAddress: the bus it is on; empty for the session bus. Needs a
    // Qt application object. Failures come from Grab.
    explicit PortalScreenSource(std::shared_ptr<RestoreToken> restoreToken, const std::string& busAddress = {});
    // Ends the grant: the session is closed and the stream stopped.
    ~PortalScreenSource() override;
    PortalScreenSource(const PortalScreenSource&) = delete;
    PortalScreenSource& operator=(const PortalScreenSource&) = delete;

    // False while the grant is pending or no frame has come yet. Throws EClientError with the
    // reason once the portal failed or ended the session, or the stream ended; the same at every
    // call from then on. A request the user cancelled or the desktop refused is told once; from
    // then on there is no picture, until the source ends.
    bool Grab(CaptureBitmap& bitmap) override;
    bool ReopenAfterFailure() const noexcept override { return false; }

    // Whether the portal has granted a stream (for measuring; Grab says all the program needs).
    bool Granted() const;

private:
    struct Shared {
        std::mutex mutex;
        std::optional<Portal::Failure> failure;
        std::unique_ptr<PipeWireStream> stream;
    };

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<StreamPicture> picture_;
    std::unique_ptr<DrawnCursor> cursor_;
    bool failureTold_ = false;
    QThread dialogueThread_;
};
