#include "ErrorDisplay.h"

#include <QMessageBox>

#include <algorithm>

std::string WithClosingFullStop(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message.push_back('.');
    return message;
}

void ErrorDisplay::ShowError(const std::string& message)
{
    std::string text = WithClosingFullStop(message);
    if (showing_) {
        // The box that is open shows it once it is closed; once is enough.
        if (std::find(waiting_.begin(), waiting_.end(), text) == waiting_.end())
            waiting_.push_back(std::move(text));
        return;
    }
    waiting_.push_back(std::move(text));
    showing_ = true;
    while (!waiting_.empty()) {
        const std::string next = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            ShowModal(next);
        } catch (...) {
            showing_ = false;
            waiting_.clear();
            throw;
        }
    }
    showing_ = false;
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
