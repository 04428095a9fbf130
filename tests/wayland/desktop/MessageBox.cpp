// message-box TEXT: shows the client's error box (the same Qt box, caption and button) with
// TEXT, until closed. Beside the client's own box on the same desktop, its size tells a test
// which message that box shows.

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Client"), QString::fromUtf8(argv[1]), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 0;
}
