#pragma once

#include <QObject>
#include <QString>

class QIODevice;

// One connected phone as the Bluetooth server sees it: a byte stream plus the few socket
// operations the server needs. The realisation on Qt Bluetooth wraps a QBluetoothSocket; tests
// use one over a loopback TCP socket.
class BluetoothLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The bytes in both directions; its readyRead() announces incoming data. Owned by the link.
    virtual QIODevice *device() const = 0;
    virtual QString peerAddress() const = 0;
    // May report disconnected() before it returns.
    virtual void disconnectFromService() = 0;
    // Blocks for at most msecs until the bytes written so far have left. True when they have.
    virtual bool waitForBytesWritten(int msecs) = 0;

signals:
    void disconnected();
};
