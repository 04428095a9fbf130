#pragma once
// The application's error display: a modal box with the error icon, one OK button and the
// caption "Client". Never more than one box at a time: a message that comes while a box is open
// waits until that box is closed, unless the same message already waits, so a peer that makes
// the same failure again and again cannot pile boxes up behind the open one.

#include <atomic>
#include <deque>
#include <string>

// A message ending in a character above "." (a letter, a digit) gets a closing "."; one ending
// in "." or a line break stays as it is, and an empty message stays empty.
std::string WithClosingFullStop(std::string message);

class ErrorDisplay {
public:
    virtual ~ErrorDisplay() = default;

    // Shows the message (with its closing full stop) and returns once its box, and any that
    // queued up behind it, have been closed. While a box is open, a message that already waits
    // is not queued again.
    void ShowError(const std::string& message);
    // Safe to ask from any thread.
    bool Showing() const noexcept { return showing_.load(); }

protected:
    // Shows one box and returns when it is closed.
    virtual void ShowModal(const std::string& text) = 0;

private:
    std::atomic<bool> showing_{false};
    std::deque<std::string> waiting_;
};

class MessageBoxErrorDisplay final : public ErrorDisplay {
protected:
    void ShowModal(const std::string& text) override;
};
