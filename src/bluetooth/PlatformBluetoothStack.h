#pragma once

#include "BluetoothStack.h"

#include <memory>

// The Bluetooth stack this build has: Qt Bluetooth where the toolkit has it, otherwise one that
// reports no adapter. Chosen in CMake (REMOTE_BLUETOOTH).
std::unique_ptr<BluetoothStack> createPlatformBluetoothStack();
