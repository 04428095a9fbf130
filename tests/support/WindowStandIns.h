#pragma once
// What tests give the main window in place of the machine: an error display that records instead
// of showing, pauses that do not pause, and a lookup that knows no names.

#include "ErrorDisplay.h"
#include "NoPause.h"
#include "net/SocketError.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Shows nothing; remembers every message it was asked to show.
class RecordingErrorDisplay final : public ErrorDisplay {
public:
    std::vector<std::string> shown;
    std::function<void()> whileOpen; // runs as if the box were open

protected:
    void ShowModal(const std::string& text) override
    {
        shown.push_back(text);
        if (whileOpen)
            whileOpen();
    }
};

// Names are never looked up for real here: every name is unknown.
inline std::uint32_t NoNames(const std::string&)
{
    throw ESocketError(HostNotFoundCode, "Host not found.");
}
