#pragma once
// The picture of one monitor on a Wayland desktop: granted by the desktop's screen-cast portal,
// received as a PipeWire stream. Asking and receiving run on threads of their own, so Grab never
// waits: until the grant and the first frame have come it has nothing to give.

#include "PictureSource.h"
#include "wayland/PortalRequests.h"

#include <QThread>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class DrawnCursor;
class PipeWireStream;
class PortalBus;
class ScreenCastDialogue;
struct StreamPicture;

// The restore token of the latest grant, handed from one request to the next. Kept in memory only.
class RestoreToken {
public:
    std::string Get() const;
    void Set(std::string token);

private:
    mutable std::mutex mutex_;
    std::string token_;
};

// What one run keeps of the desktop's screen-cast portal from one capture to the next, so the
// desktop need not ask twice: the latest grant's restore token, and one connection to the bus,
// used on a thread of its own with a Qt event loop that also ends each capture's requests and
// stream. Nothing starts before the first capture; the thread is joined when this ends.
class ScreenCastPortal {
public:
    // busAddress: the bus the portal is on; empty for the session bus.
    explicit ScreenCastPortal(const std::string& busAddress = {});
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // For the sources: the thread's anchor (started at the first call), the bus and the token.
    QObject* Anchor();
    PortalBus& Bus() noexcept { return *bus_; }
    const std::shared_ptr<RestoreToken>& Token() const noexcept { return restoreToken_; }

private:
    std::shared_ptr<RestoreToken> restoreToken_;
    std::unique_ptr<PortalBus> bus_;
    QThread thread_;
    QObject* anchor_ = nullptr;  // lives on the thread, deleted as it ends
};

class PortalScreenSource final : public PictureSource {
public:
    // Asks the portal at once, on the portal's thread. Needs a Qt application object. Failures
    // come from Grab.
    explicit PortalScreenSource(std::shared_ptr<ScreenCastPortal> portal);
    // Ends the grant without waiting: the session is closed and the stream stopped on the
    // portal's thread.
    ~PortalScreenSource() override;
    PortalScreenSource(const PortalScreenSource&) = delete;
    PortalScreenSource& operator=(const PortalScreenSource&) = delete;

    // False while the grant is pending or no frame has come yet. Throws EClientError with the
    // reason once the portal failed or ended the session, or the stream ended; the same at every
    // call from then on. A request the user cancelled or the desktop ended another way is told
    // once; from then on there is no picture, until the source ends.
    // The picture is the stream's own buffer where it can be (no pointer to draw in, no
    // conversion), held out of the stream until GiveBack or the next Grab.
    bool Grab(CaptureBitmap& bitmap) override;
    void GiveBack(CaptureBitmap& bitmap) noexcept override;
    bool ReopenAfterFailure() const noexcept override { return false; }
    // What a source on the Wayland desktop of that name would say it shares; asks nobody.
    static std::string Description(const std::string& desktop);

    // Whether the portal has granted a stream (for measuring; Grab says all the program needs).
    bool Granted() const;
    // Pictures the granted stream has delivered so far (for measuring what the desktop paid).
    std::uint64_t PicturesDelivered() const;

private:
    struct Shared {
        std::mutex mutex;
        std::optional<Portal::Failure> failure;
        std::unique_ptr<PipeWireStream> stream;
        bool ended = false;  // the source is gone: a stream granted late is not kept
    };

    std::shared_ptr<ScreenCastPortal> portal_;
    std::shared_ptr<Shared> shared_;
    ScreenCastDialogue* dialogue_;  // on the portal's thread, deleted there
    std::unique_ptr<StreamPicture> picture_;
    std::unique_ptr<DrawnCursor> cursor_;
    bool failureTold_ = false;
    PipeWireStream* lentFrom_ = nullptr;  // the stream whose buffer the last Grab lent
};
