#pragma once

#include "LatestFrame.h"
#include "StreamDemand.h"

#include <QPoint>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

struct wl_buffer;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_manager_v1;

// Reads one output of a wlroots compositor as a Wayland client of it (zwlr_screencopy_manager_v1)
// into shared memory, which needs no GPU, and keeps the newest picture in a LatestFrame, as the
// PipeWire receiver does with a screen cast. The compositor draws the pointer in. After the first
// picture each copy waits for the output to change (copy_with_damage), so a still screen costs
// neither side anything. Copies run on a thread of their own, with a connection of their own,
// only while the StreamDemand has a hold; between holds the LatestFrame holds no picture.
class ScreencopyFrameReceiver
{
public:
    // Connects to the compositor WAYLAND_DISPLAY names (or the one given) and picks the output
    // whose top-left corner is `outputAt` in the compositor's logical coordinates (the first one
    // announced when none is). Null when the compositor cannot be reached, copies no screen or
    // has no output.
    static std::unique_ptr<ScreencopyFrameReceiver> connect(std::shared_ptr<LatestFrame> frames,
                                                            std::shared_ptr<StreamDemand> demand,
                                                            QPoint outputAt,
                                                            const char *displayName = nullptr);
    ~ScreencopyFrameReceiver();

    ScreencopyFrameReceiver(const ScreencopyFrameReceiver &) = delete;
    ScreencopyFrameReceiver &operator=(const ScreencopyFrameReceiver &) = delete;

    // The output copied: its place in logical coordinates and its size in pixels as announced.
    QPoint outputPosition() const { return m_outputPosition; }
    QSize outputSize() const { return m_outputSize; }
    // The protocol version in use (copies that wait for damage from 2).
    std::uint32_t version() const { return m_version; }
    // Pictures published since connect().
    std::uint64_t framesReceived() const { return m_framesReceived.load(); }

private:
    struct Output;
    struct Buffer;

    ScreencopyFrameReceiver(wl_display *display, std::shared_ptr<LatestFrame> frames,
                            std::shared_ptr<StreamDemand> demand);
    bool setUp(QPoint outputAt);
    void run();
    void capture();
    void copy();
    void publish();
    void endFrame();
    void wake();

    static void onGlobal(void *data, wl_registry *registry, std::uint32_t name,
                         const char *interface, std::uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, std::uint32_t name);
    static void onBuffer(void *data, zwlr_screencopy_frame_v1 *frame, std::uint32_t format,
                         std::uint32_t width, std::uint32_t height, std::uint32_t stride);
    static void onFlags(void *data, zwlr_screencopy_frame_v1 *frame, std::uint32_t flags);
    static void onReady(void *data, zwlr_screencopy_frame_v1 *frame, std::uint32_t, std::uint32_t,
                        std::uint32_t);
    static void onFailed(void *data, zwlr_screencopy_frame_v1 *frame);
    static void onDamage(void *data, zwlr_screencopy_frame_v1 *frame, std::uint32_t, std::uint32_t,
                         std::uint32_t, std::uint32_t);
    static void onDmabuf(void *data, zwlr_screencopy_frame_v1 *frame, std::uint32_t, std::uint32_t,
                         std::uint32_t);
    static void onBufferDone(void *data, zwlr_screencopy_frame_v1 *frame);

    // Set before the thread starts, read-only after.
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_screencopy_manager_v1 *m_manager = nullptr;
    std::uint32_t m_version = 0;
    std::vector<std::unique_ptr<Output>> m_outputs;
    wl_output *m_output = nullptr;
    QPoint m_outputPosition;
    QSize m_outputSize;
    std::shared_ptr<LatestFrame> m_frames;
    std::shared_ptr<StreamDemand> m_demand;

    // The thread's own.
    zwlr_screencopy_frame_v1 *m_frame = nullptr;
    std::unique_ptr<Buffer> m_buffer;
    std::uint32_t m_offeredFormat = 0;
    int m_offeredWidth = 0;
    int m_offeredHeight = 0;
    int m_offeredStride = 0;
    bool m_offeredShm = false;
    bool m_yInverted = false;
    // The next copy shows the output as it is: the first one, and the first after a pause, whose
    // damage the compositor may have reported to nobody.
    bool m_fresh = true;
    bool m_failedOnce = false;
    bool m_unusable = false;
    std::int64_t m_retryAtMs = 0;

    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_framesReceived{0};
    std::thread m_thread;
};
