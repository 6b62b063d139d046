#pragma once

#include "BluetoothLink.h"

class QBluetoothSocket;

// A phone connected through Qt Bluetooth. Takes ownership of the socket.
class QtBluetoothLink : public BluetoothLink
{
    Q_OBJECT

public:
    explicit QtBluetoothLink(QBluetoothSocket *socket, QObject *parent = nullptr);

    QIODevice *device() const override;
    QString peerAddress() const override;
    void disconnectFromService() override;
    bool waitForBytesWritten(int msecs) override;

private:
    QBluetoothSocket *socket;
};
