#include "LoopFailureListener.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

void LoopFailureListener::Install()
{
    testing::UnitTest::GetInstance()->listeners().Append(new LoopFailureListener);
}

void LoopFailureListener::OnTestPartResult(const testing::TestPartResult& result)
{
    if (!result.fatally_failed() || QCoreApplication::instance() == nullptr ||
        QThread::currentThread()->loopLevel() == 0)
        return;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    QCoreApplication::exit(1); // every loop of this thread, also those that are not dialogs'
    loopsEnded_ = true;
}

void LoopFailureListener::OnTestEnd(const testing::TestInfo&)
{
    if (!loopsEnded_)
        return;
    loopsEnded_ = false;
    // After exit() every new loop would return at once; running the application's own loop once
    // clears that.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}
