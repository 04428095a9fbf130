#include "wayland/PortalScreenSource.h"

#include "Errors.h"
#include "wayland/DrawnCursor.h"
#include "wayland/LatestFrame.h"
#include "wayland/PipeWireStream.h"
#include "wayland/ScreenCastDialogue.h"

#include <QMetaObject>

#include <unistd.h>

std::string RestoreToken::Get() const
{
    std::lock_guard lock(mutex_);
    return token_;
}

void RestoreToken::Set(std::string token)
{
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

ScreenCastPortal::ScreenCastPortal(const std::string& busAddress)
    : restoreToken_(std::make_shared<RestoreToken>()),
      bus_(std::make_unique<PortalBus>(QString::fromStdString(busAddress)))
{
}

ScreenCastPortal::~ScreenCastPortal()
{
    // Without an anchor the thread was not started, so there is nothing to stop.
    if (anchor_ == nullptr)
        return;
    // Queued behind whatever the sources left to do on the thread, so that is done first.
    QMetaObject::invokeMethod(anchor_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_.wait();
}

// Starts the thread on first use. anchor_ has no lock, so calls must not overlap. The anchor is
// deleted when the thread finishes, taking its child dialogues along.
QObject* ScreenCastPortal::Anchor()
{
    if (anchor_ == nullptr) {
        anchor_ = new QObject;
        anchor_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, anchor_, &QObject::deleteLater);
        thread_.setObjectName(QStringLiteral("screen-cast portal"));
        thread_.start();
    }
    return anchor_;
}

PortalScreenSource::PortalScreenSource(std::shared_ptr<ScreenCastPortal> portal)
    : portal_(std::move(portal)), shared_(std::make_shared<Shared>()), picture_(std::make_unique<StreamPicture>()),
      cursor_(std::make_unique<DrawnCursor>())
{
    // The callbacks hold the state weakly, so an answer that comes after the source is gone finds
    // nothing to change.
    std::weak_ptr<Shared> shared = shared_;
    const auto fail = [shared](const Portal::Failure& failure) {
        if (const auto state = shared.lock()) {
            std::lock_guard lock(state->mutex);
            // The first failure wins; later ones do not replace its message.
            if (!state->failure)
                state->failure = failure;
        }
    };
    ScreenCastDialogue::Outcomes outcomes;
    outcomes.failed = fail;
    outcomes.remember = [token = portal_->Token()](const QString& value) { token->Set(value.toStdString()); };
    outcomes.granted = [shared, fail](const ScreenCastGrant& grant) {
        const auto state = shared.lock();
        if (!state) {
            // Nobody has taken the descriptor over yet. Further down the PipeWireStream
            // constructor owns it, even when it throws.
            close(grant.RemoteDescriptor);
            return;
        }
        try {
            auto stream = std::make_unique<PipeWireStream>(grant.RemoteDescriptor, grant.Node, grant.CursorAsMetadata);
            // Locked after the stream is connected, so Grab does not wait for that. If the source
            // ended meanwhile, stream keeps its object and, being declared first, destroys it
            // after the lock is released.
            std::lock_guard lock(state->mutex);
            if (!state->ended)
                state->stream = std::move(stream);
        } catch (const std::exception& error) {
            fail(Portal::Failure{error.what()});
        }
    };
    QObject* anchor = portal_->Anchor();
    dialogue_ = new ScreenCastDialogue(portal_->Bus(), QString::fromStdString(portal_->Token()->Get()),
                                       std::move(outcomes));
    // An object with a parent cannot change threads, so the dialogue moves without one and gets
    // its parent in the queued call, on the anchor's own thread.
    dialogue_->moveToThread(anchor->thread());
    // A child of the anchor, so one still ending when the thread ends goes with it.
    QMetaObject::invokeMethod(dialogue_, [dialogue = dialogue_, anchor] {
        dialogue->setParent(anchor);
        dialogue->Begin();
    }, Qt::QueuedConnection);
}

PortalScreenSource::~PortalScreenSource()
{
    CaptureBitmap lent;
    // Must come first: Forget waits for a borrowed buffer, so a stream taken down with one on loan
    // could wait forever.
    GiveBack(lent);
    // The stream leaves the state under the lock but is destroyed on the portal's thread: the
    // empty queued call below merely carries it there, so this thread does not wait for the join.
    std::shared_ptr<PipeWireStream> stream;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ended = true;
        stream = std::move(shared_->stream);
    }
    // Stopping the stream joins PipeWire's thread; the dialogue closes the session and goes,
    // once the session exists.
    QMetaObject::invokeMethod(dialogue_, [stream = std::move(stream)] {}, Qt::QueuedConnection);
    // Queued after the stream's call to the same object, so the stream is gone before the session
    // closes.
    QMetaObject::invokeMethod(dialogue_, [dialogue = dialogue_] { dialogue->End(); }, Qt::QueuedConnection);
}

// Stays true after the stream fails, since a failed stream is kept until the source ends.
bool PortalScreenSource::Granted() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->stream != nullptr;
}

std::uint64_t PortalScreenSource::PicturesDelivered() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->stream != nullptr ? shared_->stream->Frames().Pictures() : 0;
}

void PortalScreenSource::GiveBack(CaptureBitmap& bitmap) noexcept
{
    // Without a loan the bitmap is left alone; it may point into picture_.
    if (lentFrom_ == nullptr)
        return;
    lentFrom_->GiveBack();
    lentFrom_ = nullptr;
    bitmap = CaptureBitmap{};
}

bool PortalScreenSource::Grab(CaptureBitmap& bitmap)
{
    GiveBack(bitmap);
    bitmap = CaptureBitmap{};
    PipeWireStream* stream = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->failure) {
            if (shared_->failure->ToldOnce && failureTold_)
                return false;
            failureTold_ = true;
            throw EClientError(shared_->failure->Message);
        }
        stream = shared_->stream.get();
    }
    if (stream == nullptr)
        return false;  // the desktop has not answered yet
    if (const std::optional<std::string> failure = stream->Failure()) {
        std::lock_guard lock(shared_->mutex);
        shared_->failure = Portal::Failure{*failure};
        throw EClientError(*failure);
    }
    // Whatever was taken, the stream rests until the next tick is near.
    struct TakenAtEnd {
        PipeWireStream& stream;
        ~TakenAtEnd() { stream.Taken(); }
    } taken{*stream};
    StreamPicture& picture = *picture_;
    // The pointer drawn last time is taken off again, unless a new picture replaces the old.
    cursor_->Undo(picture);
    const StreamCursor pointer = stream->Frames().Cursor();
    if (!pointer.Shown) {
        if (const std::optional<StreamBuffer> buffer = stream->Frames().Borrow()) {
            picture.Pixels.clear();  // a later copy starts afresh
            lentFrom_ = stream;
            bitmap.Width = buffer->Width;
            bitmap.Height = buffer->Height;
            bitmap.Stride = buffer->Stride;
            bitmap.Pixels = buffer->Pixels;
            return true;
        }
    }
    stream->Frames().CopyNewest(picture);
    if (picture.Pixels.empty())
        return false;  // an unchanged screen sends nothing until it changes
    cursor_->Draw(picture, pointer);
    bitmap.Width = picture.Width;
    bitmap.Height = picture.Height;
    bitmap.Stride = picture.Stride;
    bitmap.Pixels = picture.Pixels.data();
    return true;
}

std::string PortalScreenSource::Description(const std::string& desktop)
{
    return "the screen of the Wayland desktop " + desktop +
           " (the monitor it grants through its screen-cast portal and PipeWire)";
}
