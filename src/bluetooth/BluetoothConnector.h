#pragma once

#include <QBluetoothDeviceInfo>
#include <QByteArray>
#include <QObject>
#include <QString>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothSocket;

// Looks for the one phone model it knows among nearby devices, connects to its Serial Port
// service, greets it once and logs whatever it sends. Reports only through the debug log.
class BluetoothConnector : public QObject
{
    Q_OBJECT

public:
    explicit BluetoothConnector(QObject *parent = nullptr);

    // Starts looking for the phone; nothing happens until this is called.
    void startDiscovery();

    // True only for the exact model name, letter case included.
    static bool isTargetDevice(const QString &deviceName);
    // The bytes sent once the link is up: the text alone, no terminator.
    static QByteArray greeting();

private slots:
    void onDeviceDiscovered(const QBluetoothDeviceInfo &device);
    void onSocketConnected();
    void onReadyRead();

private:
    QBluetoothDeviceDiscoveryAgent *discoveryAgent;
    QBluetoothSocket *socket;
};
