#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A D-Bus session bus of one test's own: a dbus-daemon with a configuration that activates no
// services, so nothing installed on the machine (such as a real desktop portal) ever answers
// in place of the test's own.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Starts the daemon and waits for its address. Returns false on failure.
    bool start();
    QString address() const { return m_address; }
    // A new connection to the bus, under a name of the caller's choosing.
    QDBusConnection connect(const QString &name) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
