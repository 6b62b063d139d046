#include "StreamDriver.h"

#include "ScreenStream.h"
#include "StreamingLink.h"

#include <QDebug>
#include <QTimer>

namespace {

constexpr int highProfileIntervalMs = 16;
constexpr int lowProfileIntervalMs = 33;

int intervalForProfile(int profile)
{
    return profile == 1 ? highProfileIntervalMs : lowProfileIntervalMs;
}

} // namespace

StreamDriver::StreamDriver(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("streamTimer"));
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_stream)
            m_stream->tick();
    });
}

StreamDriver::~StreamDriver()
{
    stop();
}

void StreamDriver::setFrameSourceFactory(FrameSourceFactory factory)
{
    m_factory = std::move(factory);
}

void StreamDriver::configure(int profile)
{
    m_profile = profile != 0 ? 1 : 0;
    if (m_timer->isActive())
        m_timer->setInterval(intervalForProfile(m_profile));
    if (m_stream)
        m_stream->setProfile(m_profile);
    qDebug() << "Stream configured:"
             << (m_profile == 1 ? "Full HD (1080p @ 60 FPS)" : "Low (540p @ 30 FPS)");
}

void StreamDriver::start(StreamingLink *link)
{
    if (m_timer->isActive())
        return;
    m_timer->start(intervalForProfile(m_profile));
    if (m_factory) {
        if (std::unique_ptr<FrameSource> source = m_factory())
            m_stream = std::make_unique<ScreenStream>(std::move(source), link, m_profile);
    }
    qDebug() << "Screen streaming started at" << (m_profile == 1 ? "60 FPS" : "30 FPS");
}

void StreamDriver::stop()
{
    m_timer->stop();
    m_stream.reset();
}

bool StreamDriver::isRunning() const
{
    return m_timer->isActive();
}
