#pragma once

#include "FrameCadence.h"
#include "FrameSource.h"
#include "StreamPacer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class FramePipeline;
class StreamingLink;

// One screen stream to one phone. Each tick asks the frame pipeline for a frame, once the phone's
// link can take one (StreamPacer): on a link slower than the ticks, a tick waits until the bytes
// ahead have nearly left and the frame is grabbed then, so it shows the screen as it is when it
// can go, and frames per second fall to what the link carries. Finished frames are written to
// the link whole and in order, unless more than backlogLimit bytes still wait to be sent there.
// The link is held to the pace the pacer finds (its send rate capped a little under what it
// carries), so that frames queue on this side and the phone's lines need not wait behind them.
// A frame is forced (sent even if the screen did not change) when the stream starts, when its
// profile changes, when the phone missed a frame, and after refreshMs without one. Ending the
// stream (destroying it) waits for the frame in work and drops it.
// A source that tells of each new picture (a screen-cast stream) is not looked at on the ticks:
// a frame is asked for when a picture arrives, as soon as the profile's rate allows
// (FrameCadence), and a picture that arrives while the last frame is still being grabbed is
// taken once that is done; the ticks then only bring the forced frames.
// A link that decodes video gets H.264 frames, which build on each other: it starts on a key
// frame, and gets one after a profile change, after a frame was dropped here and whenever its
// other end asks. The video may take half of what the link was found to carry, up to the
// profile's most. Once the screen has stood still for refineAfterMs, refiningFrames more frames
// of it, one after the other, sharpen it at the rate the video may take (once: the refreshes of
// a screen that stays still are not sharpened again).
class ScreenStream : public QObject
{
    Q_OBJECT

public:
    // Unsent bytes above which no frame is asked for and a finished frame is dropped, whatever
    // the link's pace: frames are dropped at the source instead of piling up for a slow phone.
    static constexpr qint64 backlogLimit = StreamPacer::backlogLimit;
    // The longest a phone waits for a frame while the stream runs, however still the screen.
    static constexpr int refreshMs = 1000;
    static constexpr int refineAfterMs = 250;
    static constexpr int refiningFrames = 10;
    // The most the video takes of a link for each profile, in bits a second.
    static constexpr qint64 highVideoBits = 8'000'000;
    static constexpr qint64 lowVideoBits = 3'000'000;

    // Starts at once: the first frame is asked for before this returns.
    ScreenStream(std::unique_ptr<FrameSource> source, StreamingLink *link, int profile,
                 QObject *parent = nullptr);
    ~ScreenStream() override;

    // Frames of the old profile still in the pipeline are dropped; a new one is asked for at once.
    void setProfile(int profile);
    void tick();

private:
    void onNewPicture();
    // With a source that tells of its pictures: asks for a frame if one is wanted and the
    // profile's rate allows it now, or looks again when it does.
    void askWhenDue();
    bool forceDue() const;
    void askForFrame();
    // False when holding the link to its pace ended it, and with it this stream.
    [[nodiscard]] bool followPace();
    void onFrameReady(const QByteArray &frame);
    bool linkConnected() const;
    qint64 videoBits() const;
    void refineStill();

    QPointer<StreamingLink> m_link;
    int m_profile;
    FramePipeline *m_pipeline = nullptr;
    bool m_followsPictures = false;
    FrameCadence m_cadence;
    QTimer m_cadenceCheck;
    // A tick came while the pipeline or the link could take no frame; it is served once they can.
    bool m_tickWaiting = false;
    bool m_forceNext = true;
    QElapsedTimer m_sinceFrame;
    StreamPacer m_pacer;
    // Looks at the link again while a tick waits for it to drain.
    QTimer m_drainCheck;
    QElapsedTimer m_clock;
    // When the frame asked for with nothing else in work was asked for, -1 when none: how long
    // a frame takes to make.
    qint64 m_soloAskedNs = -1;
    qint64 m_lastFrameBytes = 0;
    // The rate the link was last held to, 0 for none.
    qint64 m_linkPace = 0;
    // Video: the next frame must be a key frame; whether the last frames asked for were video;
    // a sharpening frame is wanted or in work.
    bool m_keyNext = true;
    bool m_video = false;
    bool m_refineNext = false;
    // Sharpening frames still to come in this run, 0 when none runs; whether the screen moved
    // while they came.
    int m_refiningLeft = 0;
    bool m_movedWhileRefining = false;
    // The still screen was sharpened and the last frame asked for was only the refresh of a
    // still screen: it needs no sharpening again.
    bool m_sharpened = false;
    bool m_askedRefreshOnly = false;
    QTimer m_refineCheck;
};
