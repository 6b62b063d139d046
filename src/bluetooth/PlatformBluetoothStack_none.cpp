/*
 * Supplies the factory with the no-adapter stack; link only one definition.
 */
#include "PlatformBluetoothStack.h"

#include "NoAdapterBluetoothStack.h"

std::unique_ptr<BluetoothStack> createPlatformBluetoothStack()
{
    return std::make_unique<NoAdapterBluetoothStack>();
}
