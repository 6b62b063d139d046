#pragma once

#include "RfcommLink.h"

#include <QBluetoothAddress>

#include <array>

class QLocalSocket;
class QSocketNotifier;

// RFCOMM through the kernel's Bluetooth sockets, bound to the chosen adapter and connected to the
// channel the record names. Qt 6.4's own socket on BlueZ 5.46 and later goes through bluetoothd's
// profile interface instead: it always leaves from the default adapter and lets bluetoothd pick
// the channel, so it can neither act as a phone on a second adapter nor honour the record.
class KernelRfcommLink : public RfcommLink
{
    Q_OBJECT

public:
    explicit KernelRfcommLink(const QBluetoothAddress &localAdapter, QObject *parent = nullptr);
    ~KernelRfcommLink() override;

    void open(const QBluetoothServiceInfo &service) override;
    QIODevice *device() const override;
    void close() override;

    // The kernel's bdaddr_t keeps the bytes in reverse order: 00:AA:01:02:00:02 is
    // 02 00 02 01 AA 00.
    static std::array<quint8, 6> toBdaddr(const QBluetoothAddress &address);

private:
    void onConnectFinished();
    void fail(const QString &why);
    void closeDescriptor();

    QBluetoothAddress m_localAdapter;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QLocalSocket *m_socket = nullptr;
};
