// The least a Qt Widgets program does to put a window of Client's size on screen: the yardstick
// for Client's start-up.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(825, 665);
    window.show();
    return application.exec();
}
