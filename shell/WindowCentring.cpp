#include "WindowCentring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QPoint CentredFramePosition(const QRect& workArea, const QSize& frameSize)
{
    return {workArea.x() + (workArea.width() - frameSize.width()) / 2,
            workArea.y() + (workArea.height() - frameSize.height()) / 2};
}

void WindowCentring::CentreOnPrimaryWorkArea(QWidget& window)
{
    auto* centring = new WindowCentring(window);
    centring->Centre();
    window.installEventFilter(centring);
}

WindowCentring::WindowCentring(QWidget& window) : QObject(&window), window_(window) {}

void WindowCentring::Centre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    centredFrame_ = window_.frameGeometry().size();
    // move() places a window by its frame's top-left corner.
    window_.move(CentredFramePosition(screen->availableGeometry(), centredFrame_));
}

bool WindowCentring::eventFilter(QObject* watched, QEvent* event)
{
    // The frame shows up as a move or resize of the window once the window manager has framed it.
    const bool geometryChanged = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (watched == &window_ && geometryChanged && window_.frameGeometry().size() != centredFrame_) {
        Centre();
        if (centredFrame_ != window_.size()) // framed: from here on the user places the window
            deleteLater();
    }
    return false;
}
