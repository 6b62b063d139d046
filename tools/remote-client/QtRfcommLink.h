#pragma once

#include "RfcommLink.h"

#include <QBluetoothAddress>

class QBluetoothSocket;

// RFCOMM through Qt's own socket, connected with the whole service record.
class QtRfcommLink : public RfcommLink
{
    Q_OBJECT

public:
    explicit QtRfcommLink(const QBluetoothAddress &localAdapter, QObject *parent = nullptr);

    void open(const QBluetoothServiceInfo &service) override;
    QIODevice *device() const override;
    void close() override;

private:
    QBluetoothAddress m_localAdapter;
    QBluetoothSocket *m_socket;
    bool m_connected = false;
};
