#pragma once

#include "BluetoothListener.h"

#include <QBluetoothServiceInfo>

class QBluetoothServer;

// Listens on an RFCOMM channel chosen by the platform and publishes the Serial Port record
// "Qt PC Bluetooth Server" for it.
class QtBluetoothListener : public BluetoothListener
{
    Q_OBJECT

public:
    explicit QtBluetoothListener(QObject *parent = nullptr);

    bool listen() override;
    quint16 serverPort() const override;
    QString errorName() const override;
    BluetoothLink *nextPendingLink() override;
    void close() override;
    void unregisterService() override;

private:
    QBluetoothServer *server;
    QBluetoothServiceInfo serviceInfo;
};
