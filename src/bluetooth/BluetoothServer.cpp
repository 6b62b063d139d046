#include "BluetoothServer.h"

#include "BluetoothLink.h"
#include "BluetoothListener.h"
#include "BluetoothPhoneLink.h"
#include "BluetoothStack.h"
#include "PlatformBluetoothStack.h"
#include "ThrottledWarning.h"

#include <QDebug>
#include <QIODevice>

namespace {
constexpr int farewellWaitMs = 200;
} // namespace

BluetoothServer::BluetoothServer(QObject *parent)
    : BluetoothServer(createPlatformBluetoothStack(), parent)
{}

BluetoothServer::BluetoothServer(std::unique_ptr<BluetoothStack> stack, QObject *parent)
    : QObject(parent), stack(std::move(stack)),
      firstLineTimeoutMs(BluetoothPhoneLink::defaultFirstLineTimeoutMs),
      duplicateWarning(new ThrottledWarning(
          QStringLiteral("Rejecting duplicate client connection from:"), 1000, this)),
      overlongWarning(
          new ThrottledWarning(QStringLiteral("Refusing a command line over %1 bytes from:")
                                   .arg(BluetoothLineReader::maxLineBytes),
                               1000, this)),
      notAPhoneWarning(new ThrottledWarning(
          QStringLiteral("Closing a connection that did not begin with a command from:"), 1000,
          this))
{}

BluetoothServer::~BluetoothServer()
{
    // Nobody hears anything from the teardown.
    disconnect(this, nullptr, nullptr, nullptr);

    if (BluetoothPhoneLink *link = clientLink) {
        disconnect(link, nullptr, this, nullptr);
        clientLink = nullptr;
        link->closeWithFarewell(farewellWaitMs);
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
    for (BluetoothPhoneLink *arrival : std::vector(arrivals))
        arrival->drop();
    if (BluetoothPhoneLink *link = clientLink)
        link->closeWithFarewell(farewellWaitMs);
    if (BluetoothListener *listener = server) {
        server = nullptr;
        listener->close();
        listener->unregisterService();
        delete listener;
    }
}

PhoneLink *BluetoothServer::currentLink() const
{
    return clientLink;
}

void BluetoothServer::onNewConnection()
{
    if (!server)
        return;
    BluetoothLink *channel = server->nextPendingLink();
    if (!channel)
        return;

    if (arrivals.size() >= maxArrivals) {
        BluetoothPhoneLink *oldest = arrivals.front();
        notAPhoneWarning->warn(oldest->peer());
        oldest->drop();
    }
    auto *link = new BluetoothPhoneLink(channel, this, firstLineTimeoutMs);
    arrivals.push_back(link);
    connect(link, &PhoneLink::closed, this, [this, link] { onLinkClosed(link); });
    connect(link, &BluetoothPhoneLink::spoke, this, [this, link] { onSpoke(link); });
    connect(link, &BluetoothPhoneLink::refused, this,
            [this, link] { notAPhoneWarning->warn(link->peer()); });
    connect(link, &BluetoothPhoneLink::overlongLineRefused, this,
            [this, link] { overlongWarning->warn(link->peer()); });
}

void BluetoothServer::onSpoke(BluetoothPhoneLink *link)
{
    std::erase(arrivals, link);
    if (clientLink) {
        // One phone at a time: the held phone keeps its link, the newcomer gets nothing, unless
        // the newcomer may take its place.
        if (!replacePolicy || !replacePolicy(clientLink, link)) {
            duplicateWarning->warn(link->peer());
            link->drop();
            return;
        }
        qDebug().noquote() << "Replacing the phone from" << clientLink->peer()
                           << "with the trusted phone from" << link->peer();
        clientLink->drop();
    }
    clientLink = link;
    qDebug().noquote() << "SUCCESS: Client connected from:" << link->peer();
    emit linkOpened(link);
}

void BluetoothServer::onLinkClosed(BluetoothPhoneLink *link)
{
    disconnect(link, nullptr, this, nullptr);
    link->deleteLater();
    std::erase(arrivals, link);
    if (clientLink != link)
        return;
    qDebug() << "Client disconnected.";
    clientLink = nullptr;
}
