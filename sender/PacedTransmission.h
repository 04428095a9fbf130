#pragma once
// Paced records sent on a thread of their own, so that their pauses (20 ms a chunk: seconds for a
// busy screen's frame) and the host lookups of their sends never hold the window's thread.
// One transmission at a time; its owner learns, on the transmission's thread, when it has ended.

#include "SendFrame.h"
#include "Sleeper.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class PacedTransmission {
public:
    // Called on the transmission's thread once the last record has left, or with the failure of
    // the send that ended the transmission there.
    using Ended = std::function<void(std::exception_ptr failure)>;

    // send and sleeper are used on the transmission's thread only.
    PacedTransmission(SendRecord send, std::shared_ptr<Sleeper> sleeper);
    // A transmission under way is never cut short: it finishes before the thread ends.
    ~PacedTransmission();
    PacedTransmission(const PacedTransmission&) = delete;
    PacedTransmission& operator=(const PacedTransmission&) = delete;

    // Begins sending the records, while no other transmission is under way. The thread starts
    // with the first transmission; throws std::system_error when it cannot.
    void Begin(PacedRecords records, Ended ended);

private:
    struct Transmission {
        PacedRecords records;
        Ended ended;
    };

    void Run();

    SendRecord send_;
    std::shared_ptr<Sleeper> sleeper_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Transmission> next_;
    bool closing_ = false;
    std::thread thread_;
};
