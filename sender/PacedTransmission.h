#pragma once
// Paced records sent on a thread of their own, so that their pauses (20 ms a chunk: seconds for a
// busy screen's frame) and the host lookups before them never hold the window's thread.
// One transmission at a time; its owner learns, on the transmission's thread, when it has ended.
// The thread calls only what it was given here: it never reaches back into the window.

#include "SendPaced.h"
#include "ServerRoute.h"
#include "Sleeper.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class PacedTransmission {
public:
    struct End {
        std::exception_ptr failure; // of the lookup or the send that ended it there
    };
    // Called on the transmission's thread once the last record has left, or at the failure.
    using Ended = std::function<void(End end)>;

    // route and sleeper are used on the transmission's thread only; route outlives this.
    PacedTransmission(ServerRoute& route, std::shared_ptr<Sleeper> sleeper);
    // A transmission under way is never cut short: it finishes before the thread ends (Join).
    ~PacedTransmission();
    PacedTransmission(const PacedTransmission&) = delete;
    PacedTransmission& operator=(const PacedTransmission&) = delete;

    // Begins sending the records to the address hostText resolves to, while no other
    // transmission is under way. The thread starts with the first transmission; throws
    // std::system_error when it cannot.
    void Begin(std::string hostText, PacedRecords records, Ended ended);
    // Waits for the transmission under way to end, its Ended told, and the thread with it; the
    // next Begin starts a thread again.
    void Join() noexcept;

private:
    struct Transmission {
        std::string hostText;
        PacedRecords records;
        Ended ended;
    };

    void Run();
    End Send(const Transmission& transmission);

    ServerRoute& route_;
    std::shared_ptr<Sleeper> sleeper_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Transmission> next_;
    bool closing_ = false;
    std::thread thread_;
};
