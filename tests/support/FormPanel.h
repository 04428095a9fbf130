#pragma once
// The raised panel the picture area sits in, placed and drawn as the form places and draws it
// (Panel1 of shell/Unit1.ui), for the tests, benchmarks and fuzzers that show frames without the
// form, and for the benchmarks' stand-in of the window.

#include <QFrame>
#include <QPoint>
#include <QRect>

inline constexpr QRect FormPanelGeometry{8, 8, 809, 609};
// Where the 800x600 picture area centres itself in the panel, and so lies in the form.
inline constexpr QPoint PictureAreaInPanel{4, 4};
inline constexpr QPoint PictureAreaInForm = FormPanelGeometry.topLeft() + PictureAreaInPanel;

inline void SetUpFormPanel(QFrame& panel)
{
    panel.setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel.setLineWidth(1);
    panel.setGeometry(FormPanelGeometry);
}
