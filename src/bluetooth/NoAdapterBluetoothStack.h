#pragma once

#include "BluetoothStack.h"

// The stack of a build whose toolkit has no Bluetooth (Qt for MinGW-w64 on Windows): it reports
// what a PC without an adapter reports, so the server takes its ordinary no-adapter path.
class NoAdapterBluetoothStack : public BluetoothStack
{
public:
    std::optional<QString> adapterAddress() override;
    void makeDiscoverable() override;
    // A listener that never listens: the server asks for one only after an adapter was found.
    BluetoothListener *createListener(QObject *parent) override;
};
