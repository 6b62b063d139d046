#include "QtBluetoothListener.h"

#include "QtBluetoothLink.h"

#include <QBluetoothAddress>
#include <QBluetoothServer>
#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QDebug>
#include <QMetaEnum>

QtBluetoothListener::QtBluetoothListener(QObject *parent)
    : BluetoothListener(parent),
      server(new QBluetoothServer(QBluetoothServiceInfo::RfcommProtocol, this))
{
    connect(server, &QBluetoothServer::newConnection, this, &BluetoothListener::newConnection);
}

bool QtBluetoothListener::listen()
{
    const QBluetoothUuid serialPort(QBluetoothUuid::ServiceClassUuid::SerialPort);
    serviceInfo = server->listen(serialPort, QString());
    if (!serviceInfo.isValid())
        return false;

    // listen() has already registered the record it returns, and the platform refuses to
    // register a registered record again (registerService() answers false and the phone keeps
    // seeing the unnamed record). So the record is withdrawn, amended and published afresh.
    serviceInfo.unregisterService();
    QBluetoothServiceInfo::Sequence classIds;
    classIds << QVariant::fromValue(serialPort);
    serviceInfo.setAttribute(QBluetoothServiceInfo::ServiceClassIds, classIds);
    serviceInfo.setAttribute(QBluetoothServiceInfo::ServiceName,
                             QStringLiteral("Qt PC Bluetooth Server"));
    if (!serviceInfo.registerService(QBluetoothAddress()))
        qWarning() << "Failed to publish the Bluetooth service record.";
    return true;
}

quint16 QtBluetoothListener::serverPort() const
{
    return server->serverPort();
}

QString QtBluetoothListener::errorName() const
{
    return QString::fromLatin1(
        QMetaEnum::fromType<QBluetoothServer::Error>().valueToKey(server->error()));
}

BluetoothLink *QtBluetoothListener::nextPendingLink()
{
    QBluetoothSocket *socket = server->nextPendingConnection();
    if (!socket)
        return nullptr;
    return new QtBluetoothLink(socket);
}

void QtBluetoothListener::close()
{
    server->close();
}

void QtBluetoothListener::unregisterService()
{
    if (serviceInfo.isRegistered())
        serviceInfo.unregisterService();
}
