/*
 * Carries a wake-up through a pipe: notify() writes a byte only if it finds m_pending clear, and
 * the notifier in the owner's event loop drains it, clears the flag and emits woken().
 */
#include "ThreadWakeup.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

struct ThreadWakeup::Channel
{
    // Both ends stay -1 when pipe() fails; notify() and the destructor test for that.
    int readEnd = -1;
    int writeEnd = -1;
    QSocketNotifier *notifier = nullptr;
};

ThreadWakeup::ThreadWakeup(QObject *parent)
    : QObject(parent), m_channel(std::make_unique<Channel>())
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    for (int end : ends) {
        // The drain loop ends when read() finds the pipe empty; a blocking read end would hang the
        // owner's thread there.
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    m_channel->readEnd = ends[0];
    m_channel->writeEnd = ends[1];
    m_channel->notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(m_channel->notifier, &QSocketNotifier::activated, this, [this] {
        char drained[64];
        while (read(m_channel->readEnd, drained, sizeof drained) > 0) {
        }
        // Cleared only after draining: a wake-up written from now on is read next time.
        m_pending.store(false);
        emit woken();
    });
}

ThreadWakeup::~ThreadWakeup()
{
    // Deleted before the close, as QObject would delete this child only afterwards, leaving it
    // watching a closed descriptor.
    delete m_channel->notifier;
    if (m_channel->readEnd >= 0)
        close(m_channel->readEnd);
    if (m_channel->writeEnd >= 0)
        close(m_channel->writeEnd);
}

void ThreadWakeup::notify()
{
    if (m_pending.exchange(true) || m_channel->writeEnd < 0)
        return;
    const char byte = 1;
    // The pipe is never full: at most one byte waits in it.
    [[maybe_unused]] const auto written = write(m_channel->writeEnd, &byte, 1);
}
