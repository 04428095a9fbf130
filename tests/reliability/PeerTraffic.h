#pragma once
// What a server, a hostile server and a flooding stranger send at the window's endpoint, the
// clicks a user makes meanwhile, and the measures the reliability tests and the hostile-traffic
// benchmark take of the process: memory, descriptors.

#include "Datagrams.h"
#include "LoopbackPeer.h"

#include <QColor>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class QPushButton;

// A JPEG of width x height pixels all of one colour, as the server would send it.
std::vector<std::uint8_t> SolidJpeg(QColor colour, int width = 320, int height = 240);

// Sends datagrams from peer to port on 127.0.0.1, yielding the processor now and then, so a
// burst is not lost in the receiver's socket buffer before its listener has run.
void SendPaced(const LoopbackPeer& peer, std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams);

// Whether a colour is within a JPEG's rounding of another.
bool Near(QColor seen, QColor expected, int tolerance = 12);

// Fields of /proc/self/status in kB: VmRSS, VmHWM.
long StatusKilobytes(const std::string& field);
// Starts measuring the peak resident size (VmHWM) afresh from the current size.
void ResetPeakResidentSize();

// Presses and releases the left button over the button through the event queue, as the window
// system would: the click is handled when the event loop gets to it.
void PostClick(QPushButton& button);

// Sends datagrams from a thread until told to stop or until the time is up; counts what it sent.
class Sender {
public:
    Sender(const char* address, std::chrono::seconds length, std::function<void(const LoopbackPeer&, std::atomic<long>&)> round)
        : thread_([this, address, length, round = std::move(round)] {
              try {
                  const LoopbackPeer peer(address);
                  const auto end = std::chrono::steady_clock::now() + length;
                  while (!over_ && std::chrono::steady_clock::now() < end)
                      round(peer, sent_);
              } catch (const std::exception& error) {
                  failure_ = error.what();
              }
          })
    {
    }
    ~Sender() { Stop(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    void Stop()
    {
        over_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long Sent() const { return sent_; }
    // What ended the thread early, once stopped; empty when nothing did.
    const std::string& Failure() const { return failure_; }

private:
    std::atomic<bool> over_{false};
    std::atomic<long> sent_{0};
    std::string failure_;
    std::thread thread_;
};
