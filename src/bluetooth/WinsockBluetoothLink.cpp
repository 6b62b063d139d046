#include "WinsockBluetoothLink.h"

#include "WinsockSocketDevice.h"

WinsockBluetoothLink::WinsockBluetoothLink(std::uintptr_t socket, QString peer, QObject *parent)
    : BluetoothLink(parent), m_device(new WinsockSocketDevice(socket, this)),
      m_peer(std::move(peer))
{
    connect(m_device, &WinsockSocketDevice::closed, this, &WinsockBluetoothLink::onClosed);
}

QIODevice *WinsockBluetoothLink::device() const
{
    return m_device;
}

void WinsockBluetoothLink::disconnectFromService()
{
    m_device->close();
    onClosed();
}

bool WinsockBluetoothLink::waitForBytesWritten(int msecs)
{
    return m_device->waitForBytesWritten(msecs);
}

void WinsockBluetoothLink::onClosed()
{
    if (m_reported)
        return;
    m_reported = true;
    emit disconnected();
}
