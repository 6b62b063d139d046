/*
 * Runs as a chain of Qt signals that startDiscovery() sets off: each device found is checked by
 * name, a match ends the scan and starts an RFCOMM connection, and the established connection
 * triggers the greeting. Bytes that arrive afterwards go to the debug log. The agent and the
 * socket are children of the connector and are deleted with it.
 */
#include "BluetoothConnector.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QDebug>

BluetoothConnector::BluetoothConnector(QObject *parent)
    : QObject(parent), discoveryAgent(new QBluetoothDeviceDiscoveryAgent(this)),
      socket(new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol, this))
{
    connect(discoveryAgent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            &BluetoothConnector::onDeviceDiscovered);
    connect(socket, &QBluetoothSocket::connected, this, &BluetoothConnector::onSocketConnected);
    connect(socket, &QBluetoothSocket::readyRead, this, &BluetoothConnector::onReadyRead);
}

void BluetoothConnector::startDiscovery()
{
    discoveryAgent->start();
}

bool BluetoothConnector::isTargetDevice(const QString &deviceName)
{
    return deviceName == QLatin1String("Redmi Note 11S");
}

QByteArray BluetoothConnector::greeting()
{
    return QStringLiteral("Hello from Qt C++ Application!").toUtf8();
}

void BluetoothConnector::onDeviceDiscovered(const QBluetoothDeviceInfo &device)
{
    qDebug().noquote() << "Found device:" << device.name()
                       << "[" + device.address().toString() + "]";
    if (!isTargetDevice(device.name()))
        return;

    // The scan ends before connecting, because a running inquiry competes with the connection
    // attempt for the radio.
    discoveryAgent->stop();
    qDebug() << "Target mobile found! Attempting connection...";
    // Returns before the link is up; onSocketConnected() carries on from there.
    socket->connectToService(device.address(),
                             QBluetoothUuid(QBluetoothUuid::ServiceClassUuid::SerialPort),
                             QIODeviceBase::ReadWrite);
}

void BluetoothConnector::onSocketConnected()
{
    qDebug() << "Successfully connected to the device!";
    if (socket && socket->isOpen())
        socket->write(greeting());
}

void BluetoothConnector::onReadyRead()
{
    if (!socket)
        return;
    // RFCOMM is a byte stream, so one read may hold part of a message or several.
    const QByteArray data = socket->readAll();
    qDebug().noquote() << "Received data from phone:" << QString::fromUtf8(data);
}
