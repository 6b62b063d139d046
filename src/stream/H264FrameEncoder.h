#pragma once

#include "FrameEncoder.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

struct AVFrame;

// Frames of one H.264 stream (VideoFrame) through libavcodec. The first of `encoders` that opens
// at the picture's size is used, and which one is logged when it opens: by default the video
// hardware where the machine has it (VA-API, NVENC, Quick Sync), then x264 or OpenH264 in
// software. Tuned for a live screen: no B-frames and no look-ahead, so that each picture comes
// out as its frame before the next goes in; x264 at its fastest preset, tuned for zero latency.
// Every frame builds on the one before, so the stream starts on a key frame, and another comes
// when steer() asks for one or the picture's size changes (a new profile). x264's frames are
// made at a constant quality within what steer() lets the link take; a refining frame (a still
// screen) is made at a high quality.
//
// Preparing converts the picture to the encoder's 4:2:0 planes (libyuv); encoding hands them to
// the encoder. Its threads, where it makes any, are started from the encoding thread and so run
// at that thread's low priority.
class H264FrameEncoder : public FrameEncoder
{
public:
    static QList<QByteArray> defaultEncoders();

    explicit H264FrameEncoder(QList<QByteArray> encoders = defaultEncoders());
    ~H264FrameEncoder() override;
    H264FrameEncoder(const H264FrameEncoder &) = delete;
    H264FrameEncoder &operator=(const H264FrameEncoder &) = delete;

    // False as well once no encoder opened at the picture's size: the stream then goes on
    // without video.
    bool prepare(const ScreenPixels &picture, int slot) override;
    // `quality` is a JPEG's and not used.
    QByteArray encodePrepared(int slot, int quality) override;
    void steer(const Steering &steering) override;

    // The encoder that opened last; empty before one did. On the encoding thread only.
    QByteArray encoderName() const;

private:
    struct Session;

    void openSession(int width, int height);

    const QList<QByteArray> m_encoders;
    std::array<AVFrame *, slotCount> m_slots{};
    std::unique_ptr<Session> m_session;
    // Written on the encoding thread, read on the picture thread.
    std::atomic<bool> m_unavailable{false};
    int m_failedWidth = 0;
    int m_failedHeight = 0;
    Steering m_steering;
    quint32 m_sequence = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
