#include "PlatformBluetoothStack.h"

#include "WinsockBluetoothStack.h"

std::unique_ptr<BluetoothStack> createPlatformBluetoothStack()
{
    return std::make_unique<WinsockBluetoothStack>();
}
