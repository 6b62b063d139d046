#include "BluetoothPhoneLink.h"

#include "BluetoothLineReader.h"
#include "BluetoothLink.h"
#include "Protocol.h"

#include <QIODevice>

BluetoothPhoneLink::BluetoothPhoneLink(BluetoothLink *channel, QObject *parent)
    : PhoneLink(Kind::Bluetooth, channel->peerAddress(), parent), m_channel(channel)
{
    m_channel->setParent(this);
    connect(m_channel->device(), &QIODevice::readyRead, this, &BluetoothPhoneLink::onReadyRead);
    connect(m_channel, &BluetoothLink::disconnected, this, &BluetoothPhoneLink::release);
}

BluetoothPhoneLink::~BluetoothPhoneLink()
{
    m_channel->disconnect(this);
    m_channel->device()->disconnect(this);
}

void BluetoothPhoneLink::sendLine(QByteArrayView line)
{
    QIODevice *device = m_channel->device();
    if (isClosed() || !device->isOpen() || device->bytesToWrite() > replyBacklogLimit)
        return;
    QByteArray bytes = line.toByteArray();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    device->write(bytes);
}

void BluetoothPhoneLink::drop()
{
    if (isClosed())
        return;
    release();
    closeChannel();
}

void BluetoothPhoneLink::closeWithFarewell(int waitMs)
{
    if (isClosed())
        return;
    release();
    QIODevice *device = m_channel->device();
    if (device->isOpen()) {
        device->write(Protocol::line(Protocol::serverDisconnect));
        m_channel->waitForBytesWritten(waitMs);
    }
    closeChannel();
}

void BluetoothPhoneLink::onReadyRead()
{
    if (isClosed())
        return;
    m_reader.readFrom(*m_channel->device(), [this](const QString &line) {
        emit lineReceived(line);
        // The receiver may have let the phone go while handling the line.
        return !isClosed();
    });
    if (!isClosed() && m_reader.takeRefusedCount() > 0)
        emit overlongLineRefused();
}

// Nothing more is read for the phone; the link announces that it is closed.
void BluetoothPhoneLink::release()
{
    if (isClosed())
        return;
    m_channel->device()->disconnect(this);
    m_channel->disconnect(this);
    markClosed();
}

void BluetoothPhoneLink::closeChannel()
{
    m_channel->disconnectFromService();
    m_channel->device()->close();
}
