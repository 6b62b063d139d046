#pragma once

#include "SleepWatch.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

// logind on the system bus: its Manager's PrepareForSleep(true) before the computer sleeps and
// PrepareForSleep(false) once it has woken. A "delay" inhibitor lock is held while awake, so
// that logind waits (up to its InhibitDelayMaxSec) for readyToSleep() before it sleeps. Where
// there is no system bus or no logind, nothing is ever reported and nothing is said about it.
class LogindSleepWatch : public SleepWatch
{
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.freedesktop.login1");
    static inline const QString path = QStringLiteral("/org/freedesktop/login1");
    static inline const QString interface = QStringLiteral("org.freedesktop.login1.Manager");

    explicit LogindSleepWatch(QObject *parent = nullptr);
    // On the bus given, for tests with a bus of their own.
    explicit LogindSleepWatch(const QDBusConnection &bus, QObject *parent = nullptr);

    void readyToSleep() override;
    // Whether a delay lock is held now.
    bool holdsDelayLock() const { return m_lock.isValid(); }

private slots:
    void onPrepareForSleep(bool start);

private:
    void takeDelayLock();

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_lock;
};
