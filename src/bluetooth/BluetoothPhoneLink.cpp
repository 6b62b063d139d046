#include "BluetoothPhoneLink.h"

#include "BluetoothLineReader.h"
#include "BluetoothLink.h"
#include "Protocol.h"

#include <QIODevice>

BluetoothPhoneLink::BluetoothPhoneLink(BluetoothLink *channel, QObject *parent,
                                       int firstLineTimeoutMs)
    : PhoneLink(Kind::Bluetooth, channel->peerAddress(), parent), m_channel(channel)
{
    m_channel->setParent(this);
    m_firstLineTimer.setSingleShot(true);
    m_firstLineTimer.callOnTimeout(this, [this] {
        emit refused(Refusal::Undecided);
        drop();
    });
    m_firstLineTimer.start(firstLineTimeoutMs);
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
    noteHeard();
    if (!hasSpoken() && !passDoor())
        return;
    m_reader.readFrom(*m_channel->device(), [this](const QString &line) { return handLine(line); });
    if (!isClosed() && m_reader.takeRefusedCount() > 0)
        emit overlongLineRefused();
}

bool BluetoothPhoneLink::handLine(const QString &line)
{
    emit lineReceived(line);
    // The receiver may have let the phone go while handling the line.
    return !isClosed();
}

// Until its first line is a command, nothing the peer sends is handed on. True once it has
// spoken as a phone and was let in, with its first line handed on; false while undecided, or
// when it was closed.
bool BluetoothPhoneLink::passDoor()
{
    QIODevice *device = m_channel->device();
    while (!m_door.isDecided() && device->bytesAvailable() > 0) {
        const QByteArray piece = device->read(BluetoothLineReader::readPieceBytes);
        if (piece.isEmpty())
            break;
        m_door.take(piece);
    }
    switch (m_door.verdict()) {
    case PhoneDoor::Verdict::Undecided:
        return false;
    case PhoneDoor::Verdict::Phone:
        m_firstLineTimer.stop();
        emit spoke();
        return !isClosed() && m_reader.take(m_door.takeAdmitted(),
                                            [this](const QString &line) { return handLine(line); });
    default:
        emit refused(m_door.verdict());
        drop();
        return false;
    }
}

// Nothing more is read for the phone; the link announces that it is closed.
void BluetoothPhoneLink::release()
{
    if (isClosed())
        return;
    m_channel->device()->disconnect(this);
    m_channel->disconnect(this);
    m_firstLineTimer.stop();
    markClosed();
}

void BluetoothPhoneLink::closeChannel()
{
    m_channel->disconnectFromService();
    m_channel->device()->close();
}
