#pragma once

#include "BluetoothListener.h"

#include <QList>

#include <cstdint>
#include <memory>

class QSocketNotifier;
class RfcommServiceRecord;
class WinsockBluetoothLink;

// Listens on a Winsock stream socket of the given address family and hands out each phone that
// connects as a link. On Windows' Bluetooth stack that is AF_BTH with BTHPROTO_RFCOMM on the
// channel the stack chooses (BT_PORT_ANY), published as the Serial Port service; the same code
// over AF_INET with IPPROTO_TCP listens on loopback, which is how it is tested under Wine, whose
// Winsock has no AF_BTH.
class WinsockBluetoothListener : public BluetoothListener
{
    Q_OBJECT

public:
    WinsockBluetoothListener(int family, int protocol, QObject *parent = nullptr);
    ~WinsockBluetoothListener() override;

    bool listen() override;
    quint16 serverPort() const override { return m_port; }
    QString errorName() const override;
    BluetoothLink *nextPendingLink() override;
    void close() override;
    void unregisterService() override;

private:
    void onAcceptable();
    bool fail();

    int m_family;
    int m_protocol;
    bool m_winsockStarted = false;
    std::uintptr_t m_socket;
    QSocketNotifier *m_notifier = nullptr;
    quint16 m_port = 0;
    int m_error = 0;
    std::unique_ptr<RfcommServiceRecord> m_record;
    bool m_published = false;
    QList<WinsockBluetoothLink *> m_pending;
};
