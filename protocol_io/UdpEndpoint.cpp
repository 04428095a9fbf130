#include "UdpEndpoint.h"

#include "Errors.h"
#include "net/ReceiveSocket.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <system_error>
#include <unistd.h>


std::thread UdpEndpoint::StartThread(std::function<void()> listen)
{
    return std::thread(std::move(listen));
}

UdpEndpoint::UdpEndpoint(ReadHandler onUDPRead, ThreadStart startThread)
    : onUDPRead_(std::move(onUDPRead)), startThread_(std::move(startThread))
{
}

UdpEndpoint::~UdpEndpoint()
{
    Deactivate(false); // the owner that would handle them may be gone already
}

void UdpEndpoint::SetActive(bool active)
{
    if (active == Active())
        return;
    if (!active) {
        Deactivate(true);
        return;
    }
    const std::uint16_t port = bindingPort_.value_or(defaultPort_);
    std::unique_ptr<UdpSocket> socket = BindReceiveSocket(0, port);
    bindingPort_ = port;
    stopping_ = false;
    stopEvent_.Drain();
    // The socket becomes the endpoint's only once its listener runs: if the thread cannot start,
    // the socket closes here and the endpoint stays inactive.
    try {
        listener_ = startThread_([this, listening = socket.get()] { Listen(*listening); });
    } catch (const std::system_error& error) {
        throw EClientError(std::string("Cannot start the endpoint's listener thread: ") + error.what());
    }
    std::lock_guard lock(socketMutex_);
    filterOpen_ = false;
    FavourAcceptedSource(*socket);
    socket_ = std::move(socket);
}

void UdpEndpoint::AcceptFrom(std::uint32_t address) noexcept
{
    std::lock_guard lock(socketMutex_);
    if (acceptedSource_.exchange(address, std::memory_order_acq_rel) == address && !filterOpen_)
        return; // every send calls this: the filter is set again only for a new source
    filterOpen_ = false;
    if (socket_)
        FavourAcceptedSource(*socket_);
}

void UdpEndpoint::ExpectNewSource() noexcept
{
    std::lock_guard lock(socketMutex_);
    if (filterOpen_ || acceptedSource_.load(std::memory_order_acquire) == NoSource)
        return;
    filterOpen_ = true;
    if (socket_)
        socket_->FavourNoSource();
}

void UdpEndpoint::FavourAcceptedSource(UdpSocket& socket) const noexcept
{
    const std::uint64_t accepted = acceptedSource_.load(std::memory_order_acquire);
    if (accepted == NoSource)
        return; // before the first send every source may be the server's
    // A kernel that cannot filter leaves the listener's allowance as the only guard.
    socket.FavourSource(static_cast<std::uint32_t>(accepted), StrangerSample);
}

void UdpEndpoint::Deactivate(bool handOverFirst)
{
    if (!socket_ || handingOver_)
        return; // a handler that deactivates while the queue is handed over: that ends it anyway
    // Stop order: flag, wake the listener out of poll, join, hand over the one datagram the owner
    // had been told of (the first waiting), then close and drop the rest with the socket.
    stopping_ = true;
    stopEvent_.Signal();
    listener_.join();
    if (handOverFirst) {
        handingOver_ = true;
        DeliverPending(1);
        handingOver_ = false;
    }
    socket_->ShutdownSending();
    {
        std::lock_guard lock(socketMutex_);
        socket_.reset();
    }
    DropWaiting();
}

void UdpEndpoint::SendTo(std::uint32_t address, std::uint16_t port, const void* data,
                         std::size_t length)
{
    if (!socket_)
        throw EClientError("The endpoint is not active.");
    socket_->SendTo(address, port, data, length);
}

void UdpEndpoint::Listen(UdpSocket& socket)
{
    std::vector<std::uint8_t> buffers(ReceiveBatch * BufferSize);
    ReceivedDatagram received[ReceiveBatch];
    std::vector<Queued> batch;
    batch.reserve(ReceiveBatch);
    ByteBuffers spare;
    pollfd waits[2] = {{socket.Descriptor(), POLLIN, 0}, {stopEvent_.Descriptor(), POLLIN, 0}};
    while (!stopping_) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return; // cannot wait any more; the endpoint stays quiet until deactivated
        }
        // Drain everything waiting before sleeping again: fewer wake-ups under a burst. A
        // reception that took less than a whole batch found the socket empty: asking again
        // would cost a system call that finds nothing, where poll returns at once if more came.
        for (std::size_t count = ReceiveBatch; count == ReceiveBatch && !stopping_;) {
            try {
                count = socket.TryReceiveMany(buffers.data(), BufferSize, received, ReceiveBatch);
            } catch (const std::exception&) {
                ++dropped_; // a failed reception is dropped; the endpoint goes on with the next
                break;
            }
            if (count == 0)
                break;
            for (std::size_t i = 0; i < count; ++i) {
                if (received[i].length > BufferSize) {
                    ++dropped_; // a failed reception: too long for the buffer
                    continue;
                }
                std::vector<std::uint8_t> bytes;
                if (!spare.empty()) {
                    bytes = std::move(spare.back());
                    spare.pop_back();
                }
                const std::uint8_t* begin = buffers.data() + i * BufferSize;
                bytes.assign(begin, begin + received[i].length);
                batch.push_back({{std::move(bytes), received[i].address, received[i].port},
                                 !FromAcceptedSource(received[i].address)});
            }
            Enqueue(batch, spare);
        }
    }
}

bool UdpEndpoint::FromAcceptedSource(std::uint32_t address) const noexcept
{
    return acceptedSource_.load(std::memory_order_acquire) == address;
}

void UdpEndpoint::Enqueue(std::vector<Queued>& batch, ByteBuffers& spare)
{
    // The admitted ones move to the front of batch, in order, and go to the queue in one post.
    std::size_t admitted = 0;
    for (Queued& item : batch) {
        const std::size_t size = item.datagram.Bytes.size();
        if (item.stranger && waitingStrangers_ >= StrangerAllowance) {
            ++refused_; // it must not take the server's place
            spare.push_back(std::move(item.datagram.Bytes));
            continue;
        }
        if (waitingCount_ >= QueueLimit || waitingBytes_ + size > QueueByteLimit) {
            ++dropped_;
            spare.push_back(std::move(item.datagram.Bytes));
            continue;
        }
        ++waitingCount_;
        waitingBytes_ += size;
        waitingStrangers_ += item.stranger ? 1 : 0;
        if (&batch[admitted] != &item) // a vector moved onto itself would lose its bytes
            batch[admitted] = std::move(item);
        ++admitted;
    }
    if (admitted > 0)
        incoming_.Post([&](std::deque<Queued>& waiting) {
            std::move(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(admitted), std::back_inserter(waiting));
        });
    batch.clear();
    for (auto& bytes : returned_.Take())
        if (spare.size() < SpareBuffers)
            spare.push_back(std::move(bytes));
}

void UdpEndpoint::DropWaiting()
{
    taken_.clear();
    incoming_.Take();
    returned_.Take();
    waitingCount_ = 0;
    waitingBytes_ = 0;
    waitingStrangers_ = 0;
    pendingEvent_.Drain();
}

std::size_t UdpEndpoint::DeliverPending(std::size_t maxCount)
{
    std::size_t delivered = 0;
    bool tookAlready = false;
    while (delivered < maxCount) {
        if (taken_.empty()) {
            // One take a call: whatever is posted after it signals again, so taking once more
            // would only cost a system call that mostly finds nothing.
            if (tookAlready)
                break;
            pendingEvent_.Drain(); // before the take: a post after it signals again
            taken_ = incoming_.Take();
            tookAlready = true;
            if (taken_.empty())
                break;
        }
        Queued item = std::move(taken_.front());
        taken_.pop_front();
        --waitingCount_;
        waitingBytes_ -= item.datagram.Bytes.size();
        waitingStrangers_ -= item.stranger ? 1 : 0;
        ++delivered;
        try {
            onUDPRead_(item.datagram);
        } catch (...) {
            // Errors while handling a received datagram are never shown; the next is handled.
        }
        if (!Active())
            return delivered; // the handler deactivated the endpoint; what was queued is gone
        if (finished_.size() < SpareBuffers)
            finished_.push_back(std::move(item.datagram.Bytes)); // the listener may reuse it
    }
    if (!taken_.empty())
        pendingEvent_.Signal(); // the rest on the owner's next turn
    if (!finished_.empty()) {
        returned_.Post([&](ByteBuffers& buffers) {
            std::move(finished_.begin(), finished_.end(), std::back_inserter(buffers));
        });
        finished_.clear();
    }
    return delivered;
}
