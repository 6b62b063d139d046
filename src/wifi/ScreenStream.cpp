#include "ScreenStream.h"

#include "FramePipeline.h"
#include "ScreenFrameSource.h"
#include "WifiPhoneLink.h"

ScreenStream::ScreenStream(std::unique_ptr<FrameSource> source, WifiPhoneLink *link, int profile,
                           QObject *parent)
    : QObject(parent), m_link(link), m_profile(profile),
      m_pipeline(new FramePipeline(std::move(source), this))
{
    connect(m_pipeline, &FramePipeline::frameReady, this, &ScreenStream::onFrameReady);
    connect(m_pipeline, &FramePipeline::readyForRequest, this, &ScreenStream::askForFrame);
    tick();
}

ScreenStream::~ScreenStream()
{
    // Nothing the pipeline still finishes reaches the link.
    disconnect(m_pipeline, nullptr, this, nullptr);
    delete m_pipeline;
}

void ScreenStream::setProfile(int profile)
{
    m_profile = profile;
    m_pipeline->discardInFlight();
    m_forceNext = true;
    tick();
}

void ScreenStream::tick()
{
    m_tickWaiting = true;
    askForFrame();
}

bool ScreenStream::linkTakesFrames() const
{
    return m_link && m_link->isConnected() && m_link->bytesToWrite() <= backlogLimit;
}

void ScreenStream::askForFrame()
{
    if (!m_tickWaiting)
        return;
    if (!linkTakesFrames()) {
        // A tick skipped for the backlog grabs nothing.
        m_tickWaiting = false;
        return;
    }
    FrameRequest request;
    request.streamProfile = m_profile;
    request.source = ScreenFrameSource::primaryScreenRect();
    request.force = m_forceNext || !m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= refreshMs;
    if (m_pipeline->request(request))
        m_tickWaiting = false;
}

void ScreenStream::onFrameReady(const QByteArray &frame)
{
    if (!linkTakesFrames()) {
        // What changed on the screen went out with this frame: the next one must not be skipped.
        m_forceNext = true;
        return;
    }
    m_link->writeFrame(frame);
    m_forceNext = false;
    m_sinceFrame.start();
}
