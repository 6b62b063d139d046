#include "ScreenStream.h"

#include "FramePipeline.h"
#include "ScreenFrameSource.h"
#include "StreamingLink.h"

ScreenStream::ScreenStream(std::unique_ptr<FrameSource> source, StreamingLink *link, int profile,
                           QObject *parent)
    : QObject(parent), m_link(link), m_profile(profile),
      m_pipeline(new FramePipeline(std::move(source), this))
{
    m_clock.start();
    m_drainCheck.setSingleShot(true);
    m_drainCheck.setTimerType(Qt::PreciseTimer);
    m_drainCheck.callOnTimeout(this, &ScreenStream::askForFrame);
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

void ScreenStream::followPace()
{
    if (m_pacer.pace() == m_linkPace || !linkConnected())
        return;
    m_linkPace = m_pacer.pace();
    m_link->capRate(m_linkPace);
}

void ScreenStream::setProfile(int profile)
{
    m_profile = profile;
    m_pipeline->discardInFlight();
    m_soloAskedNs = -1;
    m_forceNext = true;
    tick();
}

void ScreenStream::tick()
{
    m_tickWaiting = true;
    askForFrame();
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
    m_pacer.observe(m_clock.nsecsElapsed(), unsent, m_link->bytesOnTheWay());
    followPace();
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
    request.force = m_forceNext || !m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= refreshMs;
    if (!m_pipeline->request(request))
        return;
    m_tickWaiting = false;
    m_drainCheck.stop();
    m_soloAskedNs = inWork == 0 ? m_clock.nsecsElapsed() : -1;
}

void ScreenStream::onFrameReady(const QByteArray &frame)
{
    const qint64 now = m_clock.nsecsElapsed();
    if (m_soloAskedNs >= 0 && m_pipeline->framesInWork() == 0)
        m_pacer.frameMade(now - m_soloAskedNs);
    m_soloAskedNs = -1;
    const qint64 unsent = linkConnected() ? m_link->unsentBytes() : 0;
    if (!linkConnected() || unsent > backlogLimit) {
        // What changed on the screen went out with this frame: the next one must not be skipped.
        m_forceNext = true;
        return;
    }
    m_link->writeFrame(frame);
    m_pacer.wrote(now, frame.size(), unsent);
    followPace();
    m_lastFrameBytes = frame.size();
    m_forceNext = false;
    m_sinceFrame.start();
    // A tick that waited for this frame to be written may be served now.
    askForFrame();
}
