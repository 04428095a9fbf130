#pragma once
// One client's place in the watching window: its address above the newest frame it sent, the
// frame scaled to fit with its aspect kept and smooth filtering.

#include <QImage>
#include <QLabel>
#include <QWidget>

class FrameTile final : public QWidget {
public:
    FrameTile(const QString& address, QWidget* parent);

    void ShowFrame(QImage frame);
    const QImage& Frame() const noexcept { return frame_; }
    QString Address() const { return address_->text(); }
    // Where the frame is drawn: the tile below its address line.
    QRect PictureArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* address_;
    QImage frame_;
};

// The largest rectangle of picture's aspect that fits in area, centred in it.
QRect FittedRect(QSize picture, const QRect& area);
