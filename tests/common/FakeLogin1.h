#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

// logind's Manager as far as sleep goes, on a bus of the test's own: it hands out inhibitor
// locks (the read end of a pipe stays here, so the test can tell when the holder lets go) and
// emits PrepareForSleep when told.
class FakeLogin1 : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogin1() override;

    // Takes the name and the object on `bus`; false when either is refused.
    bool publish(QDBusConnection bus);
    // Emits PrepareForSleep(start).
    void prepareForSleep(bool start);

    // What each Inhibit call asked for: "what who why mode".
    QStringList inhibitCalls() const { return m_calls; }
    // Locks handed out whose holder has not let go yet.
    int locksHeld() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode);

private:
    QDBusConnection m_bus{QString()};
    QStringList m_calls;
    std::vector<int> m_readEnds;
};
