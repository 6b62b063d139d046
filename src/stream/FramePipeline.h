#pragma once

#include "FrameSource.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class ThreadWakeup;

// Runs a frame source off the owner's thread, in two stages on two threads of its own: the
// picture (grab, scale, pointer) and its encoding, one frame behind the other. The owner only
// asks for frames and receives finished ones. At most one frame is in each stage and one waits
// between them; a request is refused while the picture stage is busy or while both picture
// buffers are taken. The source is made on the owner's thread, used by the two threads only,
// and let go on the picture thread, so a connection it opens there is that thread's own from
// first to last.
class FramePipeline : public QObject
{
    Q_OBJECT

public:
    explicit FramePipeline(std::unique_ptr<FrameSource> source, QObject *parent = nullptr);
    // Waits for the frame in each stage to finish (one grab, one encode), then ends both threads.
    ~FramePipeline() override;

    // Hands `request` to the picture stage; false when it cannot take one now (see above).
    bool request(FrameRequest request);
    // Every frame asked for before is dropped wherever it is and never delivered.
    void discardInFlight();
    // Whether request() would take a request now.
    bool canTakeRequest() const;
    // Frames asked for that are not delivered yet: waiting, being grabbed or encoded, or
    // finished and not yet handed over.
    int framesInWork() const;

signals:
    // A finished frame, on the owner's thread. When frames finish faster than the owner takes
    // them, the newest replaces the one not yet taken.
    void frameReady(const QByteArray &frame);
    // A request that was refused may be made now: a stage or a buffer came free.
    void readyForRequest();

private:
    struct Job
    {
        FrameRequest request;
        quint64 generation = 0;
        ScreenPixels pixels;
    };

    void runPictures();
    void runEncoding();
    void onWoken();
    bool canTakeLocked() const;
    int freeBufferLocked() const;

    std::unique_ptr<FrameSource> m_source;
    ThreadWakeup *m_wakeup;

    mutable std::mutex m_mutex;
    std::condition_variable m_pictureWake;
    std::condition_variable m_encodeWake;
    // Guarded by m_mutex.
    std::optional<Job> m_pictureJob; // waiting for the picture thread
    bool m_pictureBusy = false;
    std::optional<Job> m_encodeJob; // waiting for the encoding thread
    bool m_encodeBusy = false;
    bool m_encodeEnded = false;
    std::array<bool, ScreenGrabber::bufferCount> m_bufferTaken{};
    std::optional<QByteArray> m_finished;
    quint64 m_generation = 0;
    bool m_stopping = false;

    std::thread m_pictureThread;
    std::thread m_encodeThread;
};
