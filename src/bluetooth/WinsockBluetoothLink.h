#pragma once

#include "BluetoothLink.h"

#include <cstdint>

class WinsockSocketDevice;

// A connected phone on a Winsock stream socket (RFCOMM on Windows; TCP in the Wine tests).
class WinsockBluetoothLink : public BluetoothLink
{
    Q_OBJECT

public:
    // Takes over `socket`; `peer` is its address as the window and the log show it.
    WinsockBluetoothLink(std::uintptr_t socket, QString peer, QObject *parent = nullptr);

    QIODevice *device() const override;
    QString peerAddress() const override { return m_peer; }
    void disconnectFromService() override;
    bool waitForBytesWritten(int msecs) override;

private:
    void onClosed();

    WinsockSocketDevice *m_device;
    QString m_peer;
    bool m_reported = false;
};
