// A full-screen window that keeps the screen changing for the Wayland capture benchmark: two
// desktop-like pictures (windows, text, gradients), one after the other every 100 ms.
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

namespace {

QImage DesktopPicture(int width, int height, quint32 seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor(30, 60, 110));
    background.setColorAt(1, QColor(120, 40, 90));
    painter.fillRect(picture.rect(), background);
    QRandomGenerator random(seed);
    for (int window = 0; window < 12; ++window) {
        const QRect frame(random.bounded(width - 400), random.bounded(height - 300), 300 + random.bounded(500),
                          200 + random.bounded(400));
        painter.fillRect(frame, QColor::fromRgb(random.generate() | 0xff000000u));
        painter.fillRect(frame.adjusted(4, 28, -4, -4), Qt::white);
        painter.setPen(Qt::black);
        for (int line = 0; line < frame.height() / 16 - 3; ++line)
            painter.drawText(frame.left() + 10, frame.top() + 46 + line * 16,
                             QStringLiteral("The quick brown fox %1 jumps over the lazy dog %2").arg(line).arg(random.generate()));
    }
    return picture;
}

class Animator final : public QWidget {
public:
    Animator()
    {
        pictures_[0] = DesktopPicture(1920, 1080, 1);
        pictures_[1] = DesktopPicture(1920, 1080, 2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            shown_ = 1 - shown_;
            update();
        });
        timer_.start(100);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, pictures_[shown_]); }

private:
    QImage pictures_[2];
    int shown_ = 0;
    QTimer timer_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Animator animator;
    animator.showFullScreen();
    return application.exec();
}
