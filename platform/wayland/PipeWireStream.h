#pragma once
// Private to the portal source: the granted screen's PipeWire stream, received on PipeWire's own
// thread in shared memory. Its newest buffer waits in a LatestFrame. The stream rests between
// ticks as StreamPacing says; nothing here blocks the thread that takes frames.

#include "wayland/LatestFrame.h"
#include "wayland/StreamPacing.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct pw_buffer;
struct pw_core;
struct pw_registry;
struct pw_context;
struct pw_stream;
struct pw_thread_loop;
struct spa_pod;
struct spa_source;

class PipeWireStream {
public:
    // remoteDescriptor: the connection to PipeWire the portal opened, taken over (closed on
    // every path). node: the granted stream. cursorAsMetadata: the pointer comes as metadata,
    // not in the picture. Throws EClientError when PipeWire cannot be reached.
    PipeWireStream(int remoteDescriptor, std::uint32_t node, bool cursorAsMetadata);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    LatestFrame& Frames() noexcept { return frames_; }
    // A tick has read the newest picture: the stream rests until a little before the next tick
    // (StreamPacing). Takes the stream's lock, held by its thread only for short callbacks.
    void Taken();
    // Ends the loan of LatestFrame::Borrow, handing the buffer back to the stream if it is no
    // longer the newest. Takes the stream's lock, which its thread holds only for short callbacks.
    void GiveBack();
    // Why the stream stopped, once it has: the message the user sees.
    std::optional<std::string> Failure() const;

private:
    struct Listeners;
    static void OnStateChanged(void* self, int old, int state, const char* error);
    static void OnParamChanged(void* self, std::uint32_t id, const spa_pod* param);
    static void OnAddBuffer(void* self, pw_buffer* buffer);
    static void OnRemoveBuffer(void* self, pw_buffer* buffer);
    static void OnProcess(void* self);
    static void OnCoreError(void* self, std::uint32_t id, int seq, int result, const char* message);
    static void OnGlobalRemoved(void* self, std::uint32_t id);
    static void OnWake(void* self, std::uint64_t expirations);
    // With the thread loop's lock held.
    void Apply(const StreamPacing::Step& step);
    void Fail(const std::string& message);
    void Release() noexcept;

    std::uint32_t node_;
    bool cursorAsMetadata_;
    LatestFrame frames_;
    // Written on PipeWire's thread only.
    std::optional<StreamPixelFormat> format_;
    int width_ = 0;
    int height_ = 0;
    StreamCursor cursor_;
    bool streamed_ = false;
    bool unusableTold_ = false;
    // Under the thread loop's lock.
    StreamPacing pacing_;
    bool running_ = true;

    mutable std::mutex failureMutex_;
    std::optional<std::string> failure_;

    std::unique_ptr<Listeners> listeners_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* wake_ = nullptr;
};
