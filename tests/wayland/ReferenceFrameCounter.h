#pragma once

#include <atomic>
#include <cstdint>

struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_thread_loop;
struct spa_hook;
struct spa_pod;

// The least a consumer of a screen-cast stream can do: connect to the node with the same
// formats and buffer types the server asks for (32-bit BGRx or BGRA, plain or shared memory)
// and count the buffers that carry a picture, handing each straight back. No copy, no other
// thread: what it counts is what the compositor delivers.
class ReferenceFrameCounter
{
public:
    ReferenceFrameCounter();
    ~ReferenceFrameCounter();
    ReferenceFrameCounter(const ReferenceFrameCounter &) = delete;
    ReferenceFrameCounter &operator=(const ReferenceFrameCounter &) = delete;

    // Consumes node `nodeId` of the session's PipeWire daemon on a thread of its own.
    // `maxFramesPerSecond` above 0 asks the compositor for no more than that.
    bool start(std::uint32_t nodeId, int maxFramesPerSecond);
    std::uint64_t frames() const { return m_frames.load(std::memory_order_relaxed); }

private:
    static void paramChanged(void *data, std::uint32_t id, const spa_pod *param);
    static void process(void *data);

    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_stream *m_stream = nullptr;
    spa_hook *m_listener = nullptr;
    std::atomic<std::uint64_t> m_frames{0};
};
