#include "FramePipeline.h"

#include "ThreadWakeup.h"
#include "WorkerPriority.h"

#include <QPointer>

FramePipeline::FramePipeline(std::unique_ptr<FrameSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_wakeup(new ThreadWakeup(this))
{
    connect(m_wakeup, &ThreadWakeup::woken, this, &FramePipeline::onWoken);
    m_pictureThread = std::thread([this] { runPictures(); });
    m_encodeThread = std::thread([this] { runEncoding(); });
}

FramePipeline::~FramePipeline()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_pictureWake.notify_all();
    m_encodeWake.notify_all();
    m_encodeThread.join();
    m_pictureThread.join();
}

bool FramePipeline::canTakeLocked() const
{
    return !m_stopping && !m_pictureJob && !m_pictureBusy && freeBufferLocked() >= 0;
}

int FramePipeline::freeBufferLocked() const
{
    for (std::size_t i = 0; i < m_bufferTaken.size(); ++i) {
        if (!m_bufferTaken[i])
            return static_cast<int>(i);
    }
    return -1;
}

bool FramePipeline::canTakeRequest() const
{
    std::lock_guard lock(m_mutex);
    return canTakeLocked();
}

int FramePipeline::framesInWork() const
{
    std::lock_guard lock(m_mutex);
    return int(m_pictureJob.has_value()) + int(m_pictureBusy) + int(m_encodeJob.has_value()) +
           int(m_encodeBusy) + int(m_finished.has_value());
}

bool FramePipeline::request(FrameRequest request)
{
    {
        std::lock_guard lock(m_mutex);
        if (!canTakeLocked())
            return false;
        request.buffer = freeBufferLocked();
        m_bufferTaken[static_cast<std::size_t>(request.buffer)] = true;
        m_pictureJob = Job{request, m_generation, {}};
    }
    m_pictureWake.notify_one();
    return true;
}

void FramePipeline::discardInFlight()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_finished.reset();
    // Jobs not started yet go now; those in work are dropped when they come out.
    for (std::optional<Job> *waiting : {&m_pictureJob, &m_encodeJob}) {
        if (*waiting) {
            m_bufferTaken[static_cast<std::size_t>((*waiting)->request.buffer)] = false;
            waiting->reset();
        }
    }
}

void FramePipeline::runPictures()
{
    lowerCurrentThreadPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_pictureWake.wait(lock, [this] { return m_stopping || m_pictureJob; });
        if (m_stopping)
            break;
        Job job = std::move(*m_pictureJob);
        m_pictureJob.reset();
        m_pictureBusy = true;
        lock.unlock();
        job.pixels = m_source->picture(job.request);
        lock.lock();
        m_pictureBusy = false;
        if (!job.pixels.isNull() && job.generation == m_generation && !m_stopping) {
            // Never more than one waits here while both buffers are taken; should one (the
            // encoding thread was slow to take it), the newer picture wins, but what was asked of
            // the older one's encoding holds for it: a key frame of a video, or its sharpening,
            // is never skipped.
            if (m_encodeJob) {
                m_bufferTaken[static_cast<std::size_t>(m_encodeJob->request.buffer)] = false;
                job.request.keyFrame = job.request.keyFrame || m_encodeJob->request.keyFrame;
                job.request.refine = job.request.refine || m_encodeJob->request.refine;
            }
            m_encodeJob = std::move(job);
            m_encodeWake.notify_one();
        } else {
            m_bufferTaken[static_cast<std::size_t>(job.request.buffer)] = false;
        }
        m_wakeup->notify();
    }
    // The encoder may still read a picture of the source's; the source goes once it has ended.
    m_pictureWake.wait(lock, [this] { return m_encodeEnded; });
    lock.unlock();
    m_source.reset();
}

void FramePipeline::runEncoding()
{
    lowerCurrentThreadPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_encodeWake.wait(lock, [this] { return m_stopping || m_encodeJob; });
        if (m_stopping)
            break;
        Job job = std::move(*m_encodeJob);
        m_encodeJob.reset();
        if (job.generation != m_generation) {
            m_bufferTaken[static_cast<std::size_t>(job.request.buffer)] = false;
            m_wakeup->notify();
            continue;
        }
        m_encodeBusy = true;
        lock.unlock();
        QByteArray frame = m_source->encode(job.pixels, job.request);
        lock.lock();
        m_encodeBusy = false;
        m_bufferTaken[static_cast<std::size_t>(job.request.buffer)] = false;
        if (!frame.isEmpty() && job.generation == m_generation && !m_stopping)
            m_finished = std::move(frame);
        m_wakeup->notify();
    }
    m_encodeEnded = true;
    lock.unlock();
    m_pictureWake.notify_all();
}

void FramePipeline::onWoken()
{
    std::optional<QByteArray> frame;
    {
        std::lock_guard lock(m_mutex);
        frame.swap(m_finished);
    }
    if (frame) {
        // A receiver may end the stream, and this pipeline with it.
        const QPointer<FramePipeline> alive(this);
        emit frameReady(*frame);
        if (!alive)
            return;
    }
    if (canTakeRequest())
        emit readyForRequest();
}
