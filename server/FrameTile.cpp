#include "FrameTile.h"

#include <QPainter>
#include <QVBoxLayout>

FrameTile::FrameTile(const QString& address, QWidget* parent) : QWidget(parent), address_(new QLabel(address, this))
{
    setAccessibleName(QStringLiteral("Screen of ") + address);
    setAccessibleDescription(QStringLiteral("The newest complete frame ") + address + QStringLiteral(" sent, scaled to fit"));
    address_->setAccessibleName(QStringLiteral("Address"));
    address_->setAccessibleDescription(QStringLiteral("The address and port the frames come from"));
    address_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(address_);
    layout->addStretch();
    setMinimumSize(160, 120);
}

void FrameTile::ShowFrame(QImage frame)
{
    frame_ = std::move(frame);
    update(PictureArea());
}

QRect FrameTile::PictureArea() const
{
    // bottom() is the label's last row: if that is 20, the picture starts at 23, leaving two rows
    // free.
    return rect().adjusted(2, address_->geometry().bottom() + 3, -2, -2);
}

void FrameTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = PictureArea();
    // Black fills the bars beside a fitted picture, and the whole area until the first frame
    // comes.
    painter.fillRect(area, Qt::black);
    if (frame_.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(FittedRect(frame_.size(), area), frame_);
}

QRect FittedRect(QSize picture, const QRect& area)
{
    if (picture.isEmpty() || area.isEmpty())
        return {};
    // An 800x600 picture in a 400x400 area becomes 400x300, placed 50 pixels down so that the bars
    // are equal.
    const QSize fitted = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return {area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
            fitted.width(), fitted.height()};
}
