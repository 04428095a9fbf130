#pragma once
// Centring the main window, title bar and borders included, on the primary monitor's work area.
// The frame's size is known only once the window manager has framed the window, so the window is
// centred by its own size before it is shown and again once its frame is known.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner that centres a frame of that size in the area.
QPoint CentredFramePosition(const QRect& workArea, const QSize& frameSize);

class WindowCentring final : public QObject {
public:
    // Centres the window now and follows it until its frame is known; the window owns this.
    static void CentreOnPrimaryWorkArea(QWidget& window);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowCentring(QWidget& window);
    void Centre();

    QWidget& window_;
    QSize centredFrame_;
};
