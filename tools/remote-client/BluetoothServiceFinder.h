#pragma once

#include <QBluetoothAddress>
#include <QBluetoothServiceInfo>
#include <QList>
#include <QObject>

#include <optional>

class QBluetoothServiceDiscoveryAgent;

// Asks one device, through SDP from one local adapter, for its records of the Serial Port class
// and reports the first one a phone can connect to.
class BluetoothServiceFinder : public QObject
{
    Q_OBJECT

public:
    // A null adapter address means the system's default adapter.
    explicit BluetoothServiceFinder(const QBluetoothAddress &localAdapter,
                                    QObject *parent = nullptr);

    void find(const QBluetoothAddress &device);

    // The first record of the Serial Port class that names an RFCOMM channel in 1..30; records
    // come from the remote device, so anything else is passed over.
    static std::optional<QBluetoothServiceInfo>
    pickSerialPortService(const QList<QBluetoothServiceInfo> &records);

signals:
    void serviceFound(const QBluetoothServiceInfo &service);
    void failed(const QString &why);

private:
    void onFinished();

    QBluetoothServiceDiscoveryAgent *m_agent;
    bool m_done = false;
};
