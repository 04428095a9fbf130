#include "FrameView.h"

#include "StretchedDecode.h"

#include <QMetaObject>
#include <QPaintEngine>
#include <QPainter>
#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Whether area, where toStore puts the picture area in store, lies there pixel for pixel, in 32-bit
// pixels whose opaque values have the bytes the decode writes.
bool HoldsPixelForPixel(const QImage& store, const QTransform& toStore, const QRect& area)
{
    const bool wholePixelShift = toStore.type() == QTransform::TxTranslate &&
                                 toStore.dx() == std::floor(toStore.dx()) && toStore.dy() == std::floor(toStore.dy());
    const QImage::Format format = store.format();
    const bool plainPixels = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                             format == QImage::Format_ARGB32_Premultiplied;
    return wholePixelShift && plainPixels && store.devicePixelRatio() == 1.0 && store.rect().contains(area);
}

} // namespace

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
    frame_.emplace(FramePicture{std::move(FrameImage)});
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
    if (!frame_->TriedStore && DecodeIntoStore(painter, *frame_))
        return;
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

bool TImage::DecodeIntoStore(QPainter& painter, FramePicture& frame)
{
    frame.TriedStore = true;
    // Only a plain picture the area covers one to one: not a grab into a pixmap, nor a scaled
    // screen.
    QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || size() != QSize(ViewWidth, ViewHeight))
        return false;
    auto* store = static_cast<QImage*>(device);
    const QTransform& toStore = painter.deviceTransform();
    const QRect area = toStore.mapRect(rect());
    if (!HoldsPixelForPixel(*store, toStore, area))
        return false;
    // Opaque pixels have the same bytes in all three formats. The painter made the store's
    // pixels its own at its start, so writing them shares nothing.
    QImage target(store->scanLine(area.top()) + area.left() * 4, ViewWidth, ViewHeight, store->bytesPerLine(),
                  QImage::Format_ARGB32_Premultiplied);
    ++decodedFrames_;
    try {
        DecodeStretched(frame.FrameImage, target, &bandMemory_);
        return true;
    } catch (const std::exception&) {
        // As a failed decode into the kept picture leaves it, without decoding again: the paint
        // goes on to draw it over these rows.
        frame.Decoded = true;
        ReportLater(std::current_exception());
    }
    if (AllocatePixels())
        for (int y = 0; y < ViewHeight; ++y)
            std::memcpy(pixels_.scanLine(y), target.constScanLine(y), static_cast<std::size_t>(ViewWidth) * 4);
    return false;
}

bool TImage::AllocatePixels()
{
    if (pixels_.isNull())
        pixels_ = QImage(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    return !pixels_.isNull();
}

void TImage::DecodeFrame(FramePicture& frame)
{
    frame.Decoded = true;
    ++decodedFrames_;
    try {
        // Rows a failed decode never reached are left transparent: they show the panel.
        if (!AllocatePixels())
            throw std::bad_alloc();
        DecodeStretched(frame.FrameImage, pixels_, &bandMemory_);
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
