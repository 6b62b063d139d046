/*
 * Accepts Bluetooth connections and hands them to the LinkProvider base as arrivals. startServer()
 * gets a listener from the stack, whose newConnection signal leads to onNewConnection(), where the
 * raw channel is wrapped in a BluetoothPhoneLink. stopServer() and the destructor say farewell to
 * the current phone before they take the listener down. A null `server` means there is no listener
 * to use.
 */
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
// Upper bound, in milliseconds, on how long the teardown blocks for the farewell bytes to leave.
constexpr int farewellWaitMs = 200;
} // namespace

BluetoothServer::BluetoothServer(QObject *parent)
    : BluetoothServer(createPlatformBluetoothStack(), parent)
{}

BluetoothServer::BluetoothServer(std::unique_ptr<BluetoothStack> stack, QObject *parent)
    : LinkProvider(PhoneLink::Kind::Bluetooth, maxArrivals,
                   QStringLiteral("SUCCESS: Client connected from:"), parent),
      stack(std::move(stack)), firstLineTimeoutMs(BluetoothPhoneLink::defaultFirstLineTimeoutMs),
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

    // Taken out of the base's hands, the link is deleted here, after its farewell. The cast relies
    // on onNewConnection() adding only BluetoothPhoneLink objects.
    if (auto *link = static_cast<BluetoothPhoneLink *>(takeHolder())) {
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

bool BluetoothServer::startServer()
{
    const std::optional<QString> address = stack->adapterAddress();
    // Returns before a listener is created, so without an adapter there is nothing to take down
    // later.
    if (!address) {
        qWarning() << "No Bluetooth adapter found or adapter is disabled.";
        return false;
    }
    // Announced before listening is tried, so the address is shown even when listen() then fails.
    emit displayBluetoothID(*address);
    emit addressShown(*address);
    stack->makeDiscoverable();

    server = stack->createListener(this);
    connect(server, &BluetoothListener::newConnection, this, &BluetoothServer::onNewConnection);
    if (server->listen()) {
        qDebug() << "Bluetooth server actively listening on RFCOMM port:" << server->serverPort();
        return true;
    }
    // The failed listener stays in `server`, so stopServer() or the destructor can still delete
    // it.
    qWarning().noquote() << "Failed to bind server to UUID! Error:" << server->errorName();
    return false;
}

void BluetoothServer::stopServer()
{
    dropArrivals();
    if (auto *link = static_cast<BluetoothPhoneLink *>(currentLink()))
        link->closeWithFarewell(farewellWaitMs);
    if (BluetoothListener *listener = server) {
        // Cleared before close(), so a newConnection arriving during the teardown finds null in
        // onNewConnection() and is ignored.
        server = nullptr;
        listener->close();
        listener->unregisterService();
        delete listener;
    }
}

void BluetoothServer::onNewConnection()
{
    if (!server)
        return;
    BluetoothLink *channel = server->nextPendingLink();
    if (!channel)
        return;

    // The new link becomes the channel's parent, so deleting the link frees the channel too.
    auto *link = new BluetoothPhoneLink(channel, this, firstLineTimeoutMs);
    // The link emits this before it drops the channel. With the link as sender, the captured
    // pointer cannot outlive the connection.
    connect(link, &BluetoothPhoneLink::refused, this,
            [this, link] { notAPhoneWarning->warn(link->peer()); });
    connect(link, &BluetoothPhoneLink::overlongLineRefused, this,
            [this, link] { overlongWarning->warn(link->peer()); });
    addArrival(link);
}

void BluetoothServer::arrivalCrowdedOut(PhoneLink *oldest)
{
    // An arrival pushed out by newer ones has not sent a command either, so it shares that
    // warning.
    notAPhoneWarning->warn(oldest->peer());
}
