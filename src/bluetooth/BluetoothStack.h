#pragma once

#include <QString>

#include <optional>

class BluetoothListener;
class QObject;

// The local Bluetooth stack as the server needs it: the default adapter and a listener on it.
class BluetoothStack
{
public:
    virtual ~BluetoothStack() = default;

    // The default adapter's address text, or nothing when no usable adapter is present.
    virtual std::optional<QString> adapterAddress() = 0;
    // Asks the default adapter to power on and become discoverable; not waited for.
    virtual void makeDiscoverable() = 0;
    virtual BluetoothListener *createListener(QObject *parent) = 0;
};
