#include "PacedTransmission.h"

#include <stdexcept>

PacedTransmission::PacedTransmission(SendRecord send, std::shared_ptr<Sleeper> sleeper)
    : send_(std::move(send)), sleeper_(std::move(sleeper))
{
}

PacedTransmission::~PacedTransmission()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void PacedTransmission::Begin(PacedRecords records, Ended ended)
{
    {
        std::lock_guard lock(mutex_);
        if (next_)
            throw std::logic_error("a paced transmission is already under way");
        next_ = Transmission{std::move(records), std::move(ended)};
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

void PacedTransmission::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return next_ || closing_; });
        if (!next_)
            return; // closing, with nothing under way
        lock.unlock();
        std::exception_ptr failure;
        try {
            SendPaced(next_->records, send_, *sleeper_);
        } catch (...) {
            failure = std::current_exception();
        }
        // Taken out under the lock, told outside it: the owner may begin the next one at once.
        lock.lock();
        Ended ended = std::move(next_->ended);
        next_.reset();
        lock.unlock();
        ended(failure);
        lock.lock();
    }
}
