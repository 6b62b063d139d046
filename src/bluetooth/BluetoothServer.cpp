#include "BluetoothServer.h"

#include "BluetoothLineReader.h"
#include "BluetoothLink.h"
#include "BluetoothListener.h"
#include "BluetoothStack.h"
#include "PlatformBluetoothStack.h"
#include "Protocol.h"

#include <QDebug>
#include <QIODevice>

namespace {
constexpr int farewellWaitMs = 200;
} // namespace

BluetoothServer::BluetoothServer(QObject *parent)
    : BluetoothServer(createPlatformBluetoothStack(), parent)
{}

BluetoothServer::BluetoothServer(std::unique_ptr<BluetoothStack> stack, QObject *parent)
    : QObject(parent), stack(std::move(stack))
{}

BluetoothServer::~BluetoothServer()
{
    // Nobody hears anything from the teardown.
    disconnect(this, nullptr, nullptr, nullptr);

    if (BluetoothLink *link = clientSocket) {
        clientSocket = nullptr;
        detach(link);
        writeFarewell(link);
        link->disconnectFromService();
        link->device()->close();
        delete link;
    }
    if (BluetoothListener *listener = server) {
        server = nullptr;
        listener->unregisterService();
        listener->disconnect(this);
        listener->close();
        delete listener;
    }
}

void BluetoothServer::startServer()
{
    const std::optional<QString> address = stack->adapterAddress();
    if (!address) {
        qWarning() << "No Bluetooth adapter found or adapter is disabled.";
        return;
    }
    emit displayBluetoothID(QStringLiteral("%1").arg(*address));
    stack->makeDiscoverable();

    server = stack->createListener(this);
    connect(server, &BluetoothListener::newConnection, this, &BluetoothServer::onNewConnection);
    if (server->listen()) {
        qDebug() << "Bluetooth server actively listening on RFCOMM port:" << server->serverPort();
    } else {
        qWarning().noquote() << "Failed to bind server to UUID! Error:" << server->errorName();
    }
}

void BluetoothServer::stopServer()
{
    if (BluetoothLink *link = clientSocket) {
        writeFarewell(link);
        // Receivers learn of the lost phone through the link's own disconnection report, which
        // may arrive inside this call and release the link already; only the taken pointer is
        // used from here on.
        link->disconnectFromService();
        link->device()->close();
        link->deleteLater();
        if (clientSocket == link)
            clientSocket = nullptr;
    }
    if (BluetoothListener *listener = server) {
        server = nullptr;
        listener->close();
        listener->unregisterService();
        delete listener;
    }
}

void BluetoothServer::sendMessage(const QString &message)
{
    if (!clientSocket || !clientSocket->device()->isOpen())
        return;
    clientSocket->device()->write(message.toUtf8());
}

void BluetoothServer::disconnectClient()
{
    if (BluetoothLink *link = clientSocket) {
        clientSocket = nullptr;
        // The link's own disconnection report would announce the same loss a second time.
        detach(link);
        link->disconnectFromService();
        link->device()->close();
        link->deleteLater();
    }
    emit clientDisconnected();
}

void BluetoothServer::onNewConnection()
{
    if (!server)
        return;
    BluetoothLink *link = server->nextPendingLink();
    if (!link)
        return;

    if (clientSocket) {
        // One phone at a time: the held phone keeps its link, the newcomer gets nothing.
        qWarning().noquote() << "Rejecting duplicate client connection from:"
                             << link->peerAddress();
        link->disconnectFromService();
        link->device()->close();
        link->deleteLater();
        return;
    }

    link->setParent(this);
    clientSocket = link;
    qDebug().noquote() << "SUCCESS: Client connected from:" << link->peerAddress();
    emit clientConnected();
    if (clientSocket != link)
        return; // a receiver already let the phone go
    connect(link->device(), &QIODevice::readyRead, this, &BluetoothServer::onClientReadyRead);
    connect(link, &BluetoothLink::disconnected, this, &BluetoothServer::onClientDisconnected);
}

void BluetoothServer::onClientReadyRead()
{
    BluetoothLink *link = clientSocket;
    if (!link)
        return;
    BluetoothLineReader::readLines(*link->device(), [this, link](const QString &line) {
        emit messageReceived(line);
        // The receiver may have disconnected the phone while handling the line.
        return clientSocket == link;
    });
}

void BluetoothServer::onClientDisconnected()
{
    qDebug() << "Client disconnected.";
    if (BluetoothLink *link = clientSocket) {
        clientSocket = nullptr;
        detach(link);
        link->deleteLater();
    }
    emit clientDisconnected();
}

void BluetoothServer::writeFarewell(BluetoothLink *link)
{
    if (!link->device()->isOpen())
        return;
    link->device()->write(Protocol::line(Protocol::serverDisconnect));
    link->waitForBytesWritten(farewellWaitMs);
}

void BluetoothServer::detach(BluetoothLink *link)
{
    link->disconnect(this);
    link->device()->disconnect(this);
}
