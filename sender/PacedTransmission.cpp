#include "PacedTransmission.h"

#include <stdexcept>

PacedTransmission::PacedTransmission(ServerRoute& route, std::shared_ptr<Sleeper> sleeper)
    : route_(route), sleeper_(std::move(sleeper))
{
}

PacedTransmission::~PacedTransmission()
{
    Join();
}

void PacedTransmission::Join() noexcept
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    closing_ = false; // no thread is left to read it
}

void PacedTransmission::Begin(std::string hostText, PacedRecords records, Ended ended)
{
    {
        std::lock_guard lock(mutex_);
        if (next_)
            throw std::logic_error("a paced transmission is already under way");
        next_ = Transmission{std::move(hostText), std::move(records), std::move(ended)};
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            std::lock_guard lock(mutex_);
            next_.reset();
            throw;
        }
    }
    wake_.notify_one();
}

PacedTransmission::End PacedTransmission::Send(const Transmission& transmission)
{
    End end;
    try {
        const std::uint32_t address = route_.Resolve(transmission.hostText);
        SendPaced(
            transmission.records,
            [&](const void* record, std::size_t length) { route_.SendToServer(address, record, length); },
            *sleeper_);
    } catch (...) {
        end.failure = std::current_exception();
    }
    return end;
}

void PacedTransmission::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return next_ || closing_; });
        // next_ counts before closing_, so a transmission already handed over is still sent during
        // destruction.
        if (!next_)
            return; // closing, with nothing under way
        lock.unlock();
        // Read without the lock: while next_ is set, Begin throws, and once started only this
        // thread empties it.
        const End end = Send(*next_);
        // Taken out under the lock, told outside it: the owner may begin the next one at once.
        lock.lock();
        Ended ended = std::move(next_->ended);
        next_.reset();
        lock.unlock();
        ended(end);
        lock.lock();
    }
}
