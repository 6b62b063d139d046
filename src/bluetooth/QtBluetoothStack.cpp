#include "QtBluetoothStack.h"

#include "QtBluetoothListener.h"

#include <QBluetoothAddress>
#include <QBluetoothLocalDevice>

std::optional<QString> QtBluetoothStack::adapterAddress()
{
    const QBluetoothLocalDevice adapter;
    if (!adapter.isValid())
        return std::nullopt;
    return adapter.address().toString();
}

void QtBluetoothStack::makeDiscoverable()
{
    QBluetoothLocalDevice adapter;
    adapter.powerOn();
    adapter.setHostMode(QBluetoothLocalDevice::HostDiscoverable);
}

BluetoothListener *QtBluetoothStack::createListener(QObject *parent)
{
    return new QtBluetoothListener(parent);
}
