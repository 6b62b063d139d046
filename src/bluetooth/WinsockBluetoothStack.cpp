#include "WinsockBluetoothStack.h"

#include "WinsockBluetoothListener.h"

#include <QStringList>

#include <winsock2.h>

#include <bluetoothapis.h>
#include <ws2bth.h>

namespace {

// Whether this Windows has a Bluetooth stack at all: Winsock offers AF_BTH only with one. Wine
// has none, and its Bluetooth functions are stubs that abort the program when called, so they
// are called only once this says yes.
bool hasBluetoothStack()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    const SOCKET probe = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
    const bool offered = probe != INVALID_SOCKET;
    if (offered)
        closesocket(probe);
    WSACleanup();
    return offered;
}

} // namespace

std::optional<QString> WinsockBluetoothStack::adapterAddress()
{
    if (!hasBluetoothStack())
        return std::nullopt;
    BLUETOOTH_FIND_RADIO_PARAMS parameters{};
    parameters.dwSize = sizeof parameters;
    HANDLE radio = nullptr;
    const HBLUETOOTH_RADIO_FIND search = BluetoothFindFirstRadio(&parameters, &radio);
    if (!search)
        return std::nullopt;
    BLUETOOTH_RADIO_INFO info{};
    info.dwSize = sizeof info;
    const bool read = BluetoothGetRadioInfo(radio, &info) == ERROR_SUCCESS;
    CloseHandle(radio);
    BluetoothFindRadioClose(search);
    if (!read)
        return std::nullopt;
    // rgBytes holds the address least significant byte first.
    QStringList bytes;
    for (int i = 5; i >= 0; --i)
        bytes << QStringLiteral("%1").arg(uint(info.address.rgBytes[i]), 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(':')).toUpper();
}

// On every radio: phones may connect, and may find this PC while they search.
void WinsockBluetoothStack::makeDiscoverable()
{
    if (!hasBluetoothStack())
        return;
    BluetoothEnableIncomingConnections(nullptr, TRUE);
    BluetoothEnableDiscovery(nullptr, TRUE);
}

BluetoothListener *WinsockBluetoothStack::createListener(QObject *parent)
{
    return new WinsockBluetoothListener(AF_BTH, BTHPROTO_RFCOMM, parent);
}
