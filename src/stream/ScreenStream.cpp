#include "ScreenStream.h"

#include "FramePipeline.h"
#include "ScreenFrameSource.h"
#include "StreamingLink.h"
#include "ThreadWakeup.h"
#include "VideoFrame.h"

#include <algorithm>

ScreenStream::ScreenStream(std::unique_ptr<FrameSource> source, StreamingLink *link, int profile,
                           QObject *parent)
    : QObject(parent), m_link(link), m_profile(profile), m_cadence(profile)
{
    m_clock.start();
    // The notices come from the source's own thread until the pipeline, deleted before this
    // wake-up, has let the source go.
    auto *notice = new ThreadWakeup(this);
    m_followsPictures = source->noticeNewPictures([notice] { notice->notify(); });
    if (m_followsPictures)
        connect(notice, &ThreadWakeup::woken, this, &ScreenStream::onNewPicture);
    else
        delete notice;
    m_pipeline = new FramePipeline(std::move(source), this);
    m_cadenceCheck.setSingleShot(true);
    m_cadenceCheck.setTimerType(Qt::PreciseTimer);
    m_cadenceCheck.callOnTimeout(this, &ScreenStream::askWhenDue);
    m_drainCheck.setSingleShot(true);
    m_drainCheck.setTimerType(Qt::PreciseTimer);
    m_drainCheck.callOnTimeout(this, &ScreenStream::askForFrame);
    m_refineCheck.setSingleShot(true);
    m_refineCheck.callOnTimeout(this, &ScreenStream::refineStill);
    connect(m_pipeline, &FramePipeline::frameReady, this, &ScreenStream::onFrameReady);
    connect(m_pipeline, &FramePipeline::readyForRequest, this, &ScreenStream::askForFrame);
    tick();
}

ScreenStream::~ScreenStream()
{
    // Nothing the pipeline still finishes reaches the link.
    disconnect(m_pipeline, nullptr, this, nullptr);
    delete m_pipeline;
    // The link goes on carrying lines, and perhaps another stream that learns its own pace.
    if (m_linkPace != 0 && m_link)
        m_link->capRate(0);
}

bool ScreenStream::followPace()
{
    if (m_pacer.pace() == m_linkPace || !linkConnected())
        return true;
    m_linkPace = m_pacer.pace();
    // The bytes a link held back go out when its pace is lifted, and a write that fails there
    // ends the link, which may end this stream from within.
    const QPointer<ScreenStream> alive(this);
    m_link->capRate(m_linkPace);
    return !alive.isNull();
}

void ScreenStream::setProfile(int profile)
{
    m_profile = profile;
    m_cadence.setProfile(profile);
    m_pipeline->discardInFlight();
    m_soloAskedNs = -1;
    m_forceNext = true;
    m_keyNext = true;
    m_refiningLeft = 0;
    m_refineNext = false;
    m_sharpened = false;
    tick();
}

void ScreenStream::refineStill()
{
    if (!m_video)
        return;
    m_refiningLeft = refiningFrames;
    m_movedWhileRefining = false;
    m_refineNext = true;
    // Should a sharpening frame be lost on the way, the run starts over.
    m_refineCheck.start(refreshMs);
    m_tickWaiting = true;
    askForFrame();
}

qint64 ScreenStream::videoBits() const
{
    const qint64 most = m_profile == 1 ? highVideoBits : lowVideoBits;
    const qint64 pace = m_pacer.pace();
    return pace > 0 ? std::clamp(pace * 8 / 2, most / 16, most) : most;
}

void ScreenStream::tick()
{
    if (m_followsPictures) {
        askWhenDue();
        return;
    }
    m_tickWaiting = true;
    askForFrame();
}

void ScreenStream::onNewPicture()
{
    m_cadence.pictureArrived();
    askWhenDue();
}

void ScreenStream::askWhenDue()
{
    const qint64 waitNs = m_cadence.waitNs(m_clock.nsecsElapsed(), forceDue());
    if (waitNs < 0)
        return;
    if (waitNs > 0) {
        // Rounded up: a look that came a little early would only have to wait again.
        m_cadenceCheck.start(int((waitNs + 999'999) / 1'000'000));
        return;
    }
    m_cadenceCheck.stop();
    m_tickWaiting = true;
    askForFrame();
}

bool ScreenStream::forceDue() const
{
    return m_forceNext || !m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= refreshMs;
}

bool ScreenStream::linkConnected() const
{
    return m_link && m_link->isConnected();
}

void ScreenStream::askForFrame()
{
    if (!m_tickWaiting)
        return;
    if (!linkConnected()) {
        m_tickWaiting = false;
        return;
    }
    const qint64 unsent = m_link->unsentBytes();
    m_pacer.observe(m_clock.nsecsElapsed(), unsent, m_link->bytesOnTheWay(),
                    m_link->leastRoundTripNs());
    if (!followPace())
        return;
    const int inWork = m_pipeline->framesInWork();
    if (!m_pacer.mayStart(unsent, inWork, m_lastFrameBytes)) {
        // The tick waits for the link rather than queueing a picture that would be old by the
        // time it left; it is looked at again about when the link can take a frame.
        m_drainCheck.start(m_pacer.waitMs(unsent, inWork, m_lastFrameBytes));
        return;
    }
    FrameRequest request;
    request.streamProfile = m_profile;
    request.source = ScreenFrameSource::primaryScreenRect();
    request.force = forceDue();
    // Forced only because the screen stood still for a refresh's time.
    const bool refreshOnly = request.force && !m_forceNext && m_sinceFrame.isValid();
    request.video = m_link->wantsVideo();
    if (request.video) {
        if (m_link->takeKeyFrameRequest() || !m_video)
            m_keyNext = true;
        request.keyFrame = m_keyNext;
        request.refine = m_refineNext;
        request.force = request.force || request.keyFrame || request.refine;
        request.videoBitsPerSecond = videoBits();
    }
    m_video = request.video;
    if (!m_pipeline->request(request))
        return;
    if (request.video) {
        m_keyNext = false;
        m_refineNext = false;
        m_askedRefreshOnly = refreshOnly && !request.keyFrame && !request.refine;
    }
    m_cadence.asked(m_clock.nsecsElapsed());
    m_tickWaiting = false;
    m_drainCheck.stop();
    m_soloAskedNs = inWork == 0 ? m_clock.nsecsElapsed() : -1;
}

void ScreenStream::onFrameReady(const QByteArray &frame)
{
    const std::optional<VideoFrame::Header> video = VideoFrame::readHeader(frame);
    const bool refining = video && video->refining;
    const qint64 now = m_clock.nsecsElapsed();
    if (m_soloAskedNs >= 0 && m_pipeline->framesInWork() == 0)
        m_pacer.frameMade(now - m_soloAskedNs);
    m_soloAskedNs = -1;
    const qint64 unsent = linkConnected() ? m_link->unsentBytes() : 0;
    if (!linkConnected() || unsent > backlogLimit) {
        // What changed on the screen went out with this frame: the next one must not be skipped.
        m_forceNext = true;
        // And the video's next frame cannot build on it.
        m_keyNext = true;
        m_refineNext = m_refineNext || refining;
        return;
    }
    // A write that fails (the phone reset the connection) ends the link from within, and the
    // link's end may end this stream.
    const QPointer<ScreenStream> alive(this);
    m_link->writeFrame(frame);
    if (!alive)
        return;
    m_pacer.wrote(now, frame.size(), unsent);
    if (!followPace())
        return;
    m_lastFrameBytes = frame.size();
    m_forceNext = false;
    m_sinceFrame.start();
    if (m_video) {
        if (refining) {
            if (--m_refiningLeft > 0) {
                m_refineNext = true;
                m_tickWaiting = true;
                m_refineCheck.start(refreshMs);
            } else {
                m_refiningLeft = 0;
                m_sharpened = !m_movedWhileRefining;
                if (m_movedWhileRefining)
                    m_refineCheck.start(refineAfterMs);
                else
                    m_refineCheck.stop();
            }
        } else if (m_refiningLeft > 0) {
            // The frames asked for before the run began come ahead of its first sharpening
            // frame; one after it shows a screen that moved.
            if (m_refiningLeft < refiningFrames)
                m_movedWhileRefining = true;
        } else if (!m_sharpened || !m_askedRefreshOnly) {
            m_sharpened = false;
            m_refineCheck.start(refineAfterMs);
        }
    }
    // A tick that waited for this frame to be written may be served now.
    askForFrame();
}
