#include "FrameView.h"

#include "StretchedDecode.h"

#include <QMetaObject>
#include <QPainter>
#include <QtGlobal>

#include <new>
#include <stdexcept>
#include <utility>

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // Every paint covers the whole area, so Qt need not draw the panel beneath it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::SetErrorReporter(ErrorReporter reporter)
{
    reportError_ = std::move(reporter);
}

void TImage::SetUpView()
{
    const QWidget* panel = parentWidget();
    if (panel == nullptr)
        throw std::logic_error("The picture area has no panel to sit in");
    // Qt composes every repaint in its backing store and puts it on screen at once, so the
    // panel's background never flashes between two frames.
    resize(ViewWidth, ViewHeight);
    move((panel->width() - width()) / 2, (panel->height() - height()) / 2);
    frame_.reset();
    update();
}

void TImage::ShowFrame(std::span<const std::uint8_t> FrameStream)
{
    TJPEGImage FrameImage;
    FrameImage.LoadFromBytes(FrameStream);
    frame_.emplace(FramePicture{std::move(FrameImage), false, false});
    update();
}

void TImage::ClearView()
{
    frame_.reset();
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!frame_) {
        painter.fillRect(0, 0, width(), height(), Qt::white);
        return;
    }
    if (!frame_->Decoded)
        DecodeFrame(*frame_);
    if (frame_->Complete) {
        // The same pixels read as opaque: drawn into the backing store by a plain copy instead of
        // a blend.
        const QImage opaque(pixels_.constBits(), pixels_.width(), pixels_.height(), pixels_.bytesPerLine(),
                            QImage::Format_RGB32);
        painter.drawImage(0, 0, opaque);
        return;
    }
    // Rows a failed decode never reached are transparent and show the panel's surface.
    painter.fillRect(rect(), palette().brush(QPalette::Window));
    if (!pixels_.isNull())
        painter.drawImage(0, 0, pixels_);
}

void TImage::DecodeFrame(FramePicture& frame)
{
    frame.Decoded = true;
    ++decodedFrames_;
    try {
        // Rows a failed decode never reached are left transparent: they show the panel.
        if (pixels_.isNull()) {
            pixels_ = QImage(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
            if (pixels_.isNull())
                throw std::bad_alloc();
        }
        DecodeStretched(frame.FrameImage, pixels_);
        frame.Complete = true;
    } catch (const std::exception&) {
        ReportLater(std::current_exception());
    }
}

void TImage::ReportLater(std::exception_ptr error)
{
    // A report may open a modal box, whose nested event loop must not run inside a paint.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                if (reportError_)
                    reportError_(failure);
                else
                    qWarning("%s", failure.what());
            }
        },
        Qt::QueuedConnection);
}
