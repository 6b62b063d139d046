#include "PipeDrain.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

PipeDrain::PipeDrain(QObject *parent) : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.callOnTimeout(this, [this] { end(false); });
}

PipeDrain::~PipeDrain()
{
    stop();
}

void PipeDrain::start(const QDBusUnixFileDescriptor &pipe, qsizetype limit, int timeoutMs)
{
    stop();
    m_fd = pipe.isValid() ? ::fcntl(pipe.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (m_fd < 0) {
        emit finished({}, false);
        return;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_limit = limit;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PipeDrain::readAvailable);
    m_timeout.start(timeoutMs);
}

void PipeDrain::stop()
{
    m_timeout.stop();
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bytes.fill('\0');
    m_bytes.clear();
}

void PipeDrain::readAvailable()
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            if (m_bytes.size() + n > m_limit) {
                end(false);
                return;
            }
            m_bytes.append(buffer, n);
            continue;
        }
        if (n == 0) {
            end(true);
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            end(false);
        return;
    }
}

void PipeDrain::end(bool complete)
{
    const QByteArray bytes = complete ? m_bytes : QByteArray();
    stop();
    emit finished(bytes, complete);
}
