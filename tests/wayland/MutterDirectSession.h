#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusMessage;

// A remote-desktop session of mutter's own (org.gnome.Mutter.RemoteDesktop) with one monitor
// cast on it (org.gnome.Mutter.ScreenCast, the pointer drawn in), started straight on mutter's
// D-Bus interfaces, with no portal in between: what the tests' portal asks of mutter for the
// server, asked by a client that does nothing else. The references the server is measured
// against use it.
class MutterDirectSession : public QObject
{
    Q_OBJECT

public:
    MutterDirectSession(QDBusConnection bus, QString connector, QObject *parent = nullptr);
    // Stops the session in mutter.
    ~MutterDirectSession() override;

    // Creates and starts the session; streamReady() follows once mutter has the stream's
    // PipeWire node. False, with error() saying why, when mutter refuses.
    bool start();
    QString error() const { return m_error; }

    // An absolute move in the stream's coordinates, sent without waiting for mutter's reply.
    void movePointer(double x, double y);

signals:
    void streamReady(quint32 nodeId);

private slots:
    void onStreamAdded(const QDBusMessage &message);

private:
    bool call(QDBusMessage message, QDBusMessage &reply);

    QDBusConnection m_bus;
    QString m_connector;
    QString m_remoteDesktopPath;
    QString m_streamPath;
    QString m_error;
};
