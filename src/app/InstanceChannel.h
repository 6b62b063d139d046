#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Lets a second start reach the copy already running, over a local socket named for the user,
// to ask it to bring its window up: on a desktop without a notification area that is the only
// way back to a window that was minimised out of sight.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    // The socket's name for this user.
    static QString defaultName();

    explicit InstanceChannel(QString name = defaultName(), QObject *parent = nullptr);

    // For the running copy. A socket left behind by a copy that was killed is taken over: the
    // caller holds the single-instance guard, so no live copy owns it.
    bool listen();

    // For a second start: asks the running copy to show its window. False when none answered
    // within the time given.
    static bool requestShow(const QString &name = defaultName(), int timeoutMs = 1000);

signals:
    void showRequested();

private:
    void onNewConnection();

    QString m_name;
    QLocalServer *m_server;
};
