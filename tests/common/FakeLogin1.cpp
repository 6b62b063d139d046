#include "FakeLogin1.h"

#include <QDBusMessage>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

FakeLogin1::~FakeLogin1()
{
    for (int fd : m_readEnds)
        ::close(fd);
}

bool FakeLogin1::publish(QDBusConnection bus)
{
    m_bus = bus;
    return m_bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
           m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                QDBusConnection::ExportAllSlots);
}

void FakeLogin1::prepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << start;
    m_bus.send(signal);
}

int FakeLogin1::locksHeld() const
{
    int held = 0;
    for (int fd : m_readEnds) {
        pollfd watch{fd, POLLIN, 0};
        // The write end closed everywhere shows as a hang-up on the read end.
        if (::poll(&watch, 1, 0) == 0)
            ++held;
    }
    return held;
}

QDBusUnixFileDescriptor FakeLogin1::Inhibit(const QString &what, const QString &who,
                                            const QString &why, const QString &mode)
{
    m_calls << QStringList{what, who, why, mode}.join(QLatin1Char(' '));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    m_readEnds.push_back(ends[0]);
    // The descriptor given copies the write end; this one is closed at once.
    QDBusUnixFileDescriptor lock(ends[1]);
    ::close(ends[1]);
    return lock;
}
