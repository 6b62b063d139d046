/*
 * Maps the Bluetooth link and listener interfaces onto QTcpSocket and QTcpServer. A test sets up
 * one TcpBluetoothState, the stack creates a listener on it, and after a successful listen() each
 * accepted socket is handed out wrapped as a link. The state is shared by reference, so it must
 * outlive both stack and listener.
 */
#include "TcpBluetoothStack.h"

#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>

TcpBluetoothLink::TcpBluetoothLink(QTcpSocket *socket, QObject *parent)
    : BluetoothLink(parent), socket(socket)
{
    // An accepted socket starts as a child of the QTcpServer; without the new parent it would be
    // deleted together with the server.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, this, &BluetoothLink::disconnected);
}

QIODevice *TcpBluetoothLink::device() const
{
    return socket;
}

QString TcpBluetoothLink::peerAddress() const
{
    return socket->peerAddress().toString();
}

void TcpBluetoothLink::disconnectFromService()
{
    socket->disconnectFromHost();
}

bool TcpBluetoothLink::waitForBytesWritten(int msecs)
{
    return socket->waitForBytesWritten(msecs);
}

TcpBluetoothListener::TcpBluetoothListener(TcpBluetoothState &state, QObject *parent)
    : BluetoothListener(parent), state(state), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &BluetoothListener::newConnection);
}

bool TcpBluetoothListener::listen()
{
    // With port 0 the real port is known only after this succeeds, through serverPort().
    if (!server->listen(QHostAddress::LocalHost, state.port))
        return false;
    state.recordPublished = true;
    return true;
}

quint16 TcpBluetoothListener::serverPort() const
{
    return server->serverPort();
}

QString TcpBluetoothListener::errorName() const
{
    return QString::fromLatin1(
        QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(server->serverError()));
}

BluetoothLink *TcpBluetoothListener::nextPendingLink()
{
    QTcpSocket *socket = server->nextPendingConnection();
    if (!socket)
        return nullptr;
    // Created without a parent, so the caller has to take ownership; lastLink only observes and
    // turns null once the link is deleted.
    lastLink = new TcpBluetoothLink(socket);
    return lastLink;
}

void TcpBluetoothListener::close()
{
    // Leaves recordPublished as it is; only unregisterService() clears it.
    server->close();
}

void TcpBluetoothListener::unregisterService()
{
    state.recordPublished = false;
}

BluetoothListener *TcpBluetoothStack::createListener(QObject *parent)
{
    state.listener = new TcpBluetoothListener(state, parent);
    return state.listener;
}
