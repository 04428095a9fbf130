#pragma once
// The picture area in the form's panel, set up and on screen, as the benchmarks of painting use it.

#include "FormPanel.h"
#include "FrameView.h"

#include <QApplication>
#include <QFrame>

struct ShownPictureArea {
    ShownPictureArea()
    {
        SetUpFormPanel(panel);
        view.SetUpView();
        panel.show();
        QApplication::processEvents();
    }

    QFrame panel;
    TImage view{&panel};
};
