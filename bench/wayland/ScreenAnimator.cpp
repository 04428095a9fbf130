// A full-screen window that keeps the screen changing for the Wayland capture benchmark: two
// desktop-like pictures (windows, text, gradients), one after the other every 100 ms.
#include "TestPictures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

QImage DesktopPicture(int width, int height, int variant)
{
    const SamplePicture picture = MakeDesktopPicture(width, height, variant);
    return QImage(picture.Pixels.data(), width, height, width * 3, QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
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
