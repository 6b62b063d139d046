#include "PipeFill.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

PipeFill::PipeFill(QObject *parent) : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.callOnTimeout(this, [this] { end(false); });
}

PipeFill::~PipeFill()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_bytes.fill('\0');
}

void PipeFill::start(const QDBusUnixFileDescriptor &pipe, QByteArray bytes, int timeoutMs)
{
    m_bytes = std::move(bytes);
    m_fd = pipe.isValid() ? ::fcntl(pipe.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (m_fd < 0) {
        end(false);
        return;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PipeFill::writeSome);
    m_timeout.start(timeoutMs);
    writeSome();
}

void PipeFill::writeSome()
{
    while (m_fd >= 0 && m_written < m_bytes.size()) {
        const ssize_t n =
            ::write(m_fd, m_bytes.constData() + m_written, size_t(m_bytes.size() - m_written));
        if (n > 0) {
            m_written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return; // the notifier says when there is room
        end(false);
        return;
    }
    if (m_fd >= 0)
        end(true);
}

void PipeFill::end(bool complete)
{
    m_timeout.stop();
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bytes.fill('\0');
    m_bytes.clear();
    emit finished(complete);
}
