/*
 * Stands in for a Bluetooth stack by reporting no adapter address, which makes
 * BluetoothServer::startServer() return false before it asks for a listener. The listener
 * completes the interface: it refuses to listen and has no links to give.
 */
#include "NoAdapterBluetoothStack.h"

#include "BluetoothListener.h"

namespace {

class InertBluetoothListener final : public BluetoothListener
{
public:
    using BluetoothListener::BluetoothListener;

    bool listen() override { return false; }
    quint16 serverPort() const override { return 0; }
    QString errorName() const override { return QStringLiteral("NoAdapter"); }
    BluetoothLink *nextPendingLink() override { return nullptr; }
    void close() override {}
    void unregisterService() override {}
};

} // namespace

std::optional<QString> NoAdapterBluetoothStack::adapterAddress()
{
    return std::nullopt;
}

void NoAdapterBluetoothStack::makeDiscoverable() {}

BluetoothListener *NoAdapterBluetoothStack::createListener(QObject *parent)
{
    // Not null, so callers can use it unchecked.
    return new InertBluetoothListener(parent);
}
