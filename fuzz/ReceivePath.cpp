/*
 * Feeds datagrams through recognition and reassembly into a picture area and paints it after each
 * frame shown, counting frames and failed paints.
 */
#include "ReceivePath.h"

#include "FormPanel.h"
#include "Recognition.h"

#include <QCoreApplication>

ReceivePath::ReceivePath()
    : image_(new TImage(&panel_)),
      reassembly_([this](std::span<const std::uint8_t> FrameStream) {
          image_->ShowFrame(FrameStream);
          ++shownFrames_;
          shownSincePaint_ = true;
      })
{
    SetUpFormPanel(panel_);
    image_->SetErrorReporter([this](const std::exception&) { ++paintFailures_; });
    image_->SetUpView();
}

void ReceivePath::Receive(const ScriptedDatagram& datagram)
{
    HandleServerDatagram(datagram.Bytes, datagram.FromServer ? ServerAddress : OtherAddress, ServerAddress,
                         reassembly_);
    // Set by the reassembly callback during the call above, so datagrams that complete no frame
    // cost no paint.
    if (shownSincePaint_)
        Paint();
}

void ReceivePath::Paint()
{
    shownSincePaint_ = false;
    image_->render(&painted_);
    // A failed decode is reported through the event loop, never from inside the paint.
    QCoreApplication::sendPostedEvents(image_);
}
