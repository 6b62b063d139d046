#include "WifiPhoneLink.h"

#include "KeepAlive.h"
#include "Protocol.h"
#include "SystemSendQueue.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

WifiPhoneLink::WifiPhoneLink(QTcpSocket *socket, QObject *parent, int firstLineTimeoutMs)
    : StreamingLink(Kind::Wifi, socket->peerAddress().toString(), parent), m_socket(socket)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(readBufferBytes);
    m_firstLineTimer.setSingleShot(true);
    m_firstLineTimer.callOnTimeout(this, [this] {
        emit refused(Refusal::Silent);
        drop();
    });
    m_firstLineTimer.start(firstLineTimeoutMs);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    KeepAlive::shortenProbes(m_socket->socketDescriptor());
    KeepAlive::limitUnacknowledged(m_socket->socketDescriptor(), int(unacknowledgedLimit.count()));
    setSystemSendQueue(createSystemSendQueue());
    connect(m_socket, &QTcpSocket::readyRead, this, &WifiPhoneLink::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &WifiPhoneLink::onDisconnected);
}

WifiPhoneLink::~WifiPhoneLink()
{
    // The socket goes with the link; its last reports must not reach a half-destroyed link.
    disconnect(m_socket, nullptr, this, nullptr);
    retireRoomWatch();
}

bool WifiPhoneLink::isConnected() const
{
    return !isClosed() && m_socket->state() == QAbstractSocket::ConnectedState;
}

QHostAddress WifiPhoneLink::localAddress() const
{
    return m_socket->localAddress();
}

void WifiPhoneLink::catchUp()
{
    if (isConnected())
        m_socket->waitForReadyRead(0);
}

qint64 WifiPhoneLink::unsentBytes() const
{
    const qintptr descriptor = m_socket->socketDescriptor();
    const qint64 system = descriptor >= 0 ? m_systemQueue->unsentBytes(descriptor) : 0;
    return m_feed.size() + m_socket->bytesToWrite() + system;
}

void WifiPhoneLink::setSystemSendQueue(std::unique_ptr<SystemSendQueue> queue)
{
    m_systemQueue = std::move(queue);
    if (m_socket->socketDescriptor() >= 0)
        m_systemQueue->adopt(m_socket->socketDescriptor());
}

void WifiPhoneLink::sendLine(QByteArrayView line)
{
    if (!isConnected() || m_feed.size() + m_socket->bytesToWrite() > replyBacklogLimit)
        return;
    QByteArray bytes = line.toByteArray();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    writeOut(bytes);
}

void WifiPhoneLink::writeFrame(const QByteArray &frame)
{
    if (isConnected())
        writeOut(frame);
}

void WifiPhoneLink::writeOut(const QByteArray &bytes)
{
    if (!m_room) {
        m_socket->write(bytes);
        return;
    }
    m_feed.append(bytes);
    feed();
}

void WifiPhoneLink::feed()
{
    // A write that fails (the phone reset the connection) closes the link from within, which
    // stops the feeding.
    while (m_room && !m_feed.isEmpty() && m_socket->socketDescriptor() >= 0 &&
           m_socket->bytesToWrite() + m_systemQueue->bytesNotSent(m_socket->socketDescriptor()) <
               m_pieceBytes) {
        m_socket->write(m_feed.take(m_pieceBytes));
        // Now, not on the next turn of the event loop: the system paces from here.
        m_socket->flush();
    }
    if (m_room)
        m_room->setWanted(!m_feed.isEmpty());
}

void WifiPhoneLink::stopFeeding()
{
    retireRoomWatch();
    if (!m_feed.isEmpty() && m_socket->isOpen())
        m_socket->write(m_feed.take(m_feed.size()));
    m_feed.clear();
}

void WifiPhoneLink::retireRoomWatch()
{
    if (!m_room)
        return;
    m_room->setWanted(false);
    // It may be telling of room right now, from the feed whose failed write ended the link: it
    // goes once that is over.
    QTimer::singleShot(0, [watch = std::shared_ptr<SendRoomWatch>(std::move(m_room))] {});
}

qint64 WifiPhoneLink::bytesOnTheWay() const
{
    return m_socket->socketDescriptor() >= 0
               ? m_systemQueue->bytesOnTheWay(m_socket->socketDescriptor())
               : 0;
}

qint64 WifiPhoneLink::leastRoundTripNs() const
{
    return m_socket->socketDescriptor() >= 0
               ? m_systemQueue->leastRoundTripNs(m_socket->socketDescriptor())
               : 0;
}

qint64 WifiPhoneLink::msSinceAcknowledged() const
{
    return m_socket->socketDescriptor() >= 0
               ? m_systemQueue->msSinceAcknowledged(m_socket->socketDescriptor())
               : -1;
}

void WifiPhoneLink::capRate(qint64 bytesPerSecond)
{
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor < 0)
        return;
    m_systemQueue->capRate(descriptor, bytesPerSecond);
    if (bytesPerSecond <= 0 || !isConnected()) {
        stopFeeding();
        return;
    }
    m_pieceBytes = SendFeed::pieceBytes(bytesPerSecond);
    if (m_room)
        m_room->setBytes(m_pieceBytes);
    else
        m_room = m_systemQueue->watchRoom(descriptor, m_pieceBytes, [this] { feed(); });
    feed();
}

void WifiPhoneLink::drop()
{
    if (isClosed())
        return;
    // The socket finishes closing on its own; for the program the phone is gone now.
    release();
    m_socket->disconnectFromHost();
}

void WifiPhoneLink::closeWithFarewell(int waitMs)
{
    if (isClosed())
        return;
    release();
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->write(Protocol::line(Protocol::serverDisconnect));
        if (waitMs > 0)
            m_socket->waitForBytesWritten(waitMs);
        else
            m_socket->flush();
        m_socket->disconnectFromHost();
    }
}

void WifiPhoneLink::dispose()
{
    // What is still queued (a last reply) leaves before the socket goes; a peer that never
    // reads does not keep it beyond this.
    constexpr int drainBoundMs = 10000;
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(drainBoundMs, this, [this] {
        m_socket->abort();
        deleteLater();
    });
}

void WifiPhoneLink::onReadyRead()
{
    if (isClosed())
        return;
    const QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty())
        noteHeard();
    if (const qintptr descriptor = m_socket->socketDescriptor(); descriptor >= 0)
        m_systemQueue->acknowledgeAtOnce(descriptor);
    if (hasSpoken())
        m_framer.append(bytes);
    else if (!passDoor(bytes))
        return;
    // A receiver may let the phone go while a line is handled; whatever it sent after that line
    // is not passed on.
    while (!isClosed()) {
        const std::optional<QByteArray> line = m_framer.nextLine();
        if (!line)
            break;
        emit lineReceived(QString::fromUtf8(*line));
    }
    if (!isClosed() && m_framer.takeRefusedCount() > 0)
        emit refused(Refusal::OverlongLine);
}

// Until its first line is a command, nothing a connection sends is handed on. True once it has
// spoken as a phone and was let in; false while undecided, or when it was closed.
bool WifiPhoneLink::passDoor(QByteArrayView bytes)
{
    switch (m_door.take(bytes)) {
    case PhoneDoor::Verdict::Undecided:
        return false;
    case PhoneDoor::Verdict::Phone:
        m_firstLineTimer.stop();
        m_framer.append(m_door.takeAdmitted());
        emit spoke();
        return !isClosed();
    case PhoneDoor::Verdict::WebRequest:
        emit refused(Refusal::WebRequest);
        break;
    case PhoneDoor::Verdict::NotText:
        emit refused(Refusal::NotText);
        break;
    case PhoneDoor::Verdict::UnknownLine:
        emit refused(Refusal::UnknownFirstLine);
        break;
    case PhoneDoor::Verdict::OverlongLine:
        emit refused(Refusal::OverlongFirstLine);
        break;
    }
    drop();
    return false;
}

void WifiPhoneLink::onDisconnected()
{
    release();
}

// Nothing more is read or written for the phone; the link announces that it is closed.
void WifiPhoneLink::release()
{
    if (isClosed())
        return;
    // What was written before the end still leaves, whole and in order, as the toolkit sends it.
    stopFeeding();
    disconnect(m_socket, &QTcpSocket::readyRead, this, &WifiPhoneLink::onReadyRead);
    m_firstLineTimer.stop();
    m_framer.clear();
    markClosed();
}
