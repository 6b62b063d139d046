#pragma once

#include "LatestFrame.h"
#include "StreamDemand.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

// Receives the frames of one screen-cast stream from a PipeWire remote (as the desktop portal
// opens it) and keeps the newest in a LatestFrame. The stream runs on a thread of its own,
// with shared-memory buffers (no GPU needed) in 32-bit BGRx or BGRA, the pointer already drawn
// in by the compositor. A compositor may send frames only when the screen changes; the last
// one stays in the LatestFrame meanwhile.
//
// The stream runs only while its StreamDemand has a hold (a grabber that reads it): otherwise
// it is paused, and the compositor reads no pictures back for it, time its main loop then has
// for input. A paused stream holds no picture; the compositor sends one when it resumes.
//
// Signals are emitted from the stream's thread; connect them to objects of the thread that
// should act on them.
class PipeWireFrameReceiver : public QObject
{
    Q_OBJECT

public:
    PipeWireFrameReceiver(std::shared_ptr<LatestFrame> frames, std::shared_ptr<StreamDemand> demand,
                          QObject *parent = nullptr);
    // Stops the stream as stop() does.
    ~PipeWireFrameReceiver() override;

    // Consumes node `nodeId` of the remote at `fd`, which stays the caller's (the receiver
    // works on a duplicate). A second start() stops the first stream.
    void start(int fd, std::uint32_t nodeId);
    // Stops the stream and its thread; the LatestFrame then holds no frame.
    void stop();

    // Frames copied out of the stream since start().
    std::uint64_t framesReceived() const;

signals:
    // The compositor settled the stream's format.
    void formatChanged(int width, int height, const QString &pixelFormat);
    // The stream stopped without being asked to.
    void ended(const QString &reason);

private:
    struct Stream;
    void follow(bool wanted);

    std::shared_ptr<LatestFrame> m_frames;
    std::shared_ptr<StreamDemand> m_demand;
    // Guards m_stream against the demand's listener, which runs on a reader's thread.
    mutable std::mutex m_streamMutex;
    std::unique_ptr<Stream> m_stream;
};
