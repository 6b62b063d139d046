// A build whose toolkit has no Qt Bluetooth (Qt for MinGW-w64 on Windows) reaches servers over
// TCP only; main() refuses --bluetooth there before a run starts.

#include "ClientRunner.h"

bool ClientRunner::bluetoothAvailable()
{
    return false;
}

void ClientRunner::connectOverBluetooth()
{
    print(QStringLiteral("error: Bluetooth is not available in this build (no Qt Bluetooth)"));
    finish(UsageError);
}
