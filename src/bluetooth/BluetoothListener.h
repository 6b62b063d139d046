#pragma once

#include <QObject>
#include <QString>

class BluetoothLink;

// Listens for phones on the Serial Port service and hands out each connected phone as a link.
class BluetoothListener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts listening and publishes the service record. False when listening failed; the
    // listener then stays inert.
    virtual bool listen() = 0;
    // The channel (or port) listened on.
    virtual quint16 serverPort() const = 0;
    // The name of the listener's last error, for the log.
    virtual QString errorName() const = 0;
    // The next connected phone, or null. The caller owns the link.
    virtual BluetoothLink *nextPendingLink() = 0;
    virtual void close() = 0;
    // Withdraws the published record; does nothing when none is published.
    virtual void unregisterService() = 0;

signals:
    void newConnection();
};
