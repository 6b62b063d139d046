/*
 * Supplies the factory with the Qt Bluetooth stack; link only one definition.
 */
#include "PlatformBluetoothStack.h"

#include "QtBluetoothStack.h"

std::unique_ptr<BluetoothStack> createPlatformBluetoothStack()
{
    return std::make_unique<QtBluetoothStack>();
}
