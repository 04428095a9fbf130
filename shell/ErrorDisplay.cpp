#include "ErrorDisplay.h"

#include <QMessageBox>

std::string WithClosingFullStop(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message.push_back('.');
    return message;
}

void ErrorDisplay::ShowError(const std::string& message)
{
    waiting_.push_back(WithClosingFullStop(message));
    if (showing_)
        return; // the box that is open shows it once it is closed
    showing_ = true;
    while (!waiting_.empty()) {
        const std::string text = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            ShowModal(text);
        } catch (...) {
            showing_ = false;
            waiting_.clear();
            throw;
        }
    }
    showing_ = false;
    if (onAllClosed_)
        onAllClosed_();
}

void MessageBoxErrorDisplay::ShowModal(const std::string& text)
{
    // The socket errors carry Windows line breaks; a box wants plain ones.
    QString shown = QString::fromUtf8(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Client"), shown, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
