// A Qt Widgets window of Client's size with the same kinds of controls, placed as Client places
// them: two labelled buttons, an edit, a drop-down list and a raised panel. The yardstick for
// Client's start-up that also pays for text and fonts.
#include "FormPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Controls"));
    window.resize(825, 665);

    QFrame panel(&window);
    SetUpFormPanel(panel);
    QLineEdit edit(QStringLiteral("Server IP Address"), &window);
    edit.setGeometry(280, 632, 137, 21);
    QComboBox list(&window);
    list.addItems({QStringLiteral("Client To Server"), QStringLiteral("Server To Client")});
    list.setGeometry(432, 632, 145, 21);
    QPushButton start(QStringLiteral("Start"), &window);
    start.setGeometry(592, 624, 105, 33);
    QPushButton stop(QStringLiteral("Stop"), &window);
    stop.setGeometry(712, 624, 105, 33);

    window.show();
    return application.exec();
}
