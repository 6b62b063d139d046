#pragma once

#include "BluetoothStack.h"

// Windows' own Bluetooth stack: the first radio (BluetoothFindFirstRadio) and an RFCOMM listener
// on Winsock. Where Windows has no Bluetooth stack (no AF_BTH, as under Wine) or finds no radio,
// there is no adapter.
class WinsockBluetoothStack : public BluetoothStack
{
public:
    std::optional<QString> adapterAddress() override;
    void makeDiscoverable() override;
    BluetoothListener *createListener(QObject *parent) override;
};
