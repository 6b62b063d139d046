#pragma once

#include "FrameSource.h"

#include <QObject>

#include <memory>

class QTimer;
class ScreenStream;
class StreamingLink;

// A transport's screen stream: ticks at the profile's rate (60 a second for the high profile,
// 30 for the low one) and feeds one phone's link through a ScreenStream, which paces the frames
// on what the link carries. A source that tells of each new picture is grabbed when one comes
// instead, at the same rate at most; the ticks then bring only the forced frames.
class StreamDriver : public QObject
{
    Q_OBJECT

public:
    explicit StreamDriver(QObject *parent = nullptr);
    ~StreamDriver() override;

    // Makes the frame source of each stream, which runs on threads of the stream's own; without
    // one the stream sends nothing.
    void setFrameSourceFactory(FrameSourceFactory factory);
    // 1: 1920x1080 at 60 frames a second; anything else: 960x540 at 30.
    void configure(int profile);
    int profile() const { return m_profile; }

    // Streams to `link` until stop(); does nothing while already streaming.
    void start(StreamingLink *link);
    void stop();
    bool isRunning() const;

private:
    QTimer *m_timer;
    int m_profile = 1;
    FrameSourceFactory m_factory;
    std::unique_ptr<ScreenStream> m_stream;
};
