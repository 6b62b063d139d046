#pragma once

#include "FrameSource.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>

class FramePipeline;
class WifiPhoneLink;

// One screen stream to one phone. Each tick asks the frame pipeline for a frame; finished frames
// are written to the phone's link whole and in order, unless more than backlogLimit bytes still
// wait to be sent there. A frame is forced (sent even if the screen did not change) when the
// stream starts, when its profile changes, when the phone missed a frame, and after refreshMs
// without one. Ending the stream (destroying it) waits for the frame in work and drops it.
class ScreenStream : public QObject
{
    Q_OBJECT

public:
    // Unsent bytes above which a tick asks for no frame and a finished frame is dropped, so
    // frames are dropped at the source instead of piling up for a slow phone.
    static constexpr qint64 backlogLimit = 1572864;
    // The longest a phone waits for a frame while the stream runs, however still the screen.
    static constexpr int refreshMs = 1000;

    // Starts at once: the first frame is asked for before this returns.
    ScreenStream(std::unique_ptr<FrameSource> source, WifiPhoneLink *link, int profile,
                 QObject *parent = nullptr);
    ~ScreenStream() override;

    // Frames of the old profile still in the pipeline are dropped; a new one is asked for at once.
    void setProfile(int profile);
    void tick();

private:
    void askForFrame();
    void onFrameReady(const QByteArray &frame);
    bool linkTakesFrames() const;

    QPointer<WifiPhoneLink> m_link;
    int m_profile;
    FramePipeline *m_pipeline;
    // A tick came while the pipeline could take no request; it is served once it can.
    bool m_tickWaiting = false;
    bool m_forceNext = true;
    QElapsedTimer m_sinceFrame;
};
