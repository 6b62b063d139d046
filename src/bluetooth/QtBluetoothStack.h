#pragma once

#include "BluetoothStack.h"

// The platform's Bluetooth stack through Qt Bluetooth (BlueZ on Linux).
class QtBluetoothStack : public BluetoothStack
{
public:
    std::optional<QString> adapterAddress() override;
    void makeDiscoverable() override;
    BluetoothListener *createListener(QObject *parent) override;
};
