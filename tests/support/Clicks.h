#pragma once
// A click on one of the main window's buttons, and what the click sends and does after its sends:
// the window as a person sees it a moment later.

#include "Unit1.h"
#include "SendingProbe.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// Waits, running the window's events, until no handler of the window is under way.
inline void AwaitHandlersEnded(TForm1& form, int withinMs = 10000)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SendingProbe::HandlersUnderWay(form); }, withinMs)) << "a handler never ended";
}

inline void ClickAndSettle(TForm1& form, QPushButton* button, int withinMs = 10000)
{
    QTest::mouseClick(button, Qt::LeftButton);
    AwaitHandlersEnded(form, withinMs);
}
