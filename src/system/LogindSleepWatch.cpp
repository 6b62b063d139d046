#include "LogindSleepWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

LogindSleepWatch::LogindSleepWatch(QObject *parent)
    : LogindSleepWatch(QDBusConnection::systemBus(), parent)
{}

LogindSleepWatch::LogindSleepWatch(const QDBusConnection &bus, QObject *parent)
    : SleepWatch(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(service, path, interface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(onPrepareForSleep(bool)));
    takeDelayLock();
}

void LogindSleepWatch::takeDelayLock()
{
    if (!m_bus.isConnected() || m_lock.isValid())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Kelvo Remote Server")
         << QStringLiteral("Saying goodbye to the connected phone") << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        // No logind (a container, a bare root) or not allowed: sleep is still reported, only
        // not waited for.
        if (reply.isValid())
            m_lock = reply.value();
    });
}

void LogindSleepWatch::readyToSleep()
{
    m_lock = QDBusUnixFileDescriptor();
}

void LogindSleepWatch::onPrepareForSleep(bool start)
{
    if (start) {
        emit aboutToSleep();
        return;
    }
    takeDelayLock();
    emit wokeUp();
}

std::unique_ptr<SleepWatch> createPlatformSleepWatch()
{
    return std::make_unique<LogindSleepWatch>();
}
