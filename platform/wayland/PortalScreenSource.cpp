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

PortalScreenSource::PortalScreenSource(std::shared_ptr<RestoreToken> restoreToken, const std::string& busAddress)
    : shared_(std::make_shared<Shared>()), picture_(std::make_unique<StreamPicture>()),
      cursor_(std::make_unique<DrawnCursor>())
{
    std::weak_ptr<Shared> shared = shared_;
    const auto fail = [shared](const Portal::Failure& failure) {
        if (const auto state = shared.lock()) {
            std::lock_guard lock(state->mutex);
            if (!state->failure)
                state->failure = failure;
        }
    };
    ScreenCastDialogue::Outcomes outcomes;
    outcomes.failed = fail;
    outcomes.remember = [restoreToken](const QString& token) { restoreToken->Set(token.toStdString()); };
    outcomes.granted = [shared, fail](const ScreenCastGrant& grant) {
        const auto state = shared.lock();
        if (!state) {
            close(grant.RemoteDescriptor);
            return;
        }
        try {
            auto stream = std::make_unique<PipeWireStream>(grant.RemoteDescriptor, grant.Node, grant.CursorAsMetadata);
            std::lock_guard lock(state->mutex);
            state->stream = std::move(stream);
        } catch (const std::exception& error) {
            fail(Portal::Failure{error.what()});
        }
    };
    auto* dialogue = new ScreenCastDialogue(QString::fromStdString(busAddress), QString::fromStdString(restoreToken->Get()),
                                            std::move(outcomes));
    dialogue->moveToThread(&dialogueThread_);
    // The dialogue goes on its own thread, closing the session as it goes.
    QObject::connect(&dialogueThread_, &QThread::finished, dialogue, &QObject::deleteLater);
    dialogueThread_.setObjectName(QStringLiteral("screen-cast portal"));
    dialogueThread_.start();
    QMetaObject::invokeMethod(dialogue, [dialogue] { dialogue->Begin(); }, Qt::QueuedConnection);
}

PortalScreenSource::~PortalScreenSource()
{
    dialogueThread_.quit();
    dialogueThread_.wait();
    // The stream's thread stops with it; nothing writes to the shared state any more.
    std::lock_guard lock(shared_->mutex);
    shared_->stream.reset();
}

bool PortalScreenSource::Granted() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->stream != nullptr;
}

bool PortalScreenSource::Grab(CaptureBitmap& bitmap)
{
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
    StreamPicture& picture = *picture_;
    // The pointer drawn last time is taken off again, unless a new picture replaces the old.
    cursor_->Undo(picture);
    stream->Frames().CopyNewest(picture);
    if (picture.Pixels.empty())
        return false;  // an unchanged screen sends nothing until it changes
    cursor_->Draw(picture, stream->Frames().Cursor());
    bitmap.Width = picture.Width;
    bitmap.Height = picture.Height;
    bitmap.Stride = picture.Stride;
    bitmap.Pixels = picture.Pixels.data();
    return true;
}
