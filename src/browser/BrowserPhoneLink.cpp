#include "BrowserPhoneLink.h"

#include "KeepAlive.h"
#include "PairingGate.h"
#include "Protocol.h"
#include "ScreenFrame.h"
#include "SystemSendQueue.h"
#include "VideoFrame.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QWebSocket>

#include <utility>

BrowserPhoneLink::BrowserPhoneLink(QWebSocket *socket, QSslSocket *transport, PairingGate &gate,
                                   QObject *parent, int firstMessageTimeoutMs)
    : PageLink(Kind::Browser, socket->peerAddress().toString(), parent), m_socket(socket),
      m_transport(transport), m_gate(gate), m_systemQueue(createSystemSendQueue())
{
    m_socket->setParent(this);
    if (m_transport && m_transport->socketDescriptor() >= 0) {
        m_systemQueue->adopt(m_transport->socketDescriptor());
        // As on the phone app's link: a peer that vanished is found by the system too, idle or
        // with bytes unacknowledged.
        m_transport->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        KeepAlive::shortenProbes(m_transport->socketDescriptor());
        KeepAlive::limitUnacknowledged(m_transport->socketDescriptor(),
                                       int(unacknowledgedLimit.count()));
    }
    // After the toolkit has taken in what arrived, and answered the pings in it.
    if (m_transport)
        connect(m_transport, &QSslSocket::readyRead, this, &BrowserPhoneLink::checkBacklog);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &BrowserPhoneLink::onTextMessage);
    // The secret is text: anything else first is not a page's.
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this] {
        if (m_stage == Stage::AwaitingSecret)
            refuse(Refusal::NotAPhone, wrongSecretCode);
    });
    connect(m_socket, &QWebSocket::pong, this, [this] { noteHeard(); });
    m_lifeTimer.callOnTimeout(this, &BrowserPhoneLink::checkLife);
    m_lifeTimer.start(defaultPingIntervalMs);
    connect(m_socket, &QWebSocket::disconnected, this, &BrowserPhoneLink::release);
    m_firstMessageTimer.setSingleShot(true);
    m_firstMessageTimer.callOnTimeout(this, [this] { refuse(Refusal::Silent, closedCode); });
    m_firstMessageTimer.start(firstMessageTimeoutMs);
}

BrowserPhoneLink::~BrowserPhoneLink()
{
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool BrowserPhoneLink::isConnected() const
{
    return !isClosed() && m_socket->state() == QAbstractSocket::ConnectedState;
}

QHostAddress BrowserPhoneLink::localAddress() const
{
    return m_socket->localAddress();
}

qint64 BrowserPhoneLink::unsentBytes() const
{
    qint64 bytes = m_socket->bytesToWrite();
    if (m_transport) {
        bytes += m_transport->encryptedBytesToWrite();
        if (m_transport->socketDescriptor() >= 0)
            bytes += m_systemQueue->unsentBytes(m_transport->socketDescriptor());
    }
    return bytes;
}

void BrowserPhoneLink::sendLine(QByteArrayView line)
{
    if (!isConnected() || unsentBytes() > replyBacklogLimit)
        return;
    QByteArrayView text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    m_socket->sendTextMessage(QString::fromUtf8(text));
}

void BrowserPhoneLink::writeFrame(const QByteArray &frame)
{
    if (!isConnected())
        return;
    if (VideoFrame::isVideoFrame(frame)) {
        if (frame.size() > VideoFrame::headerSize)
            m_socket->sendBinaryMessage(frame);
        return;
    }
    if (frame.size() <= ScreenFrame::headerSize)
        return;
    // The WebSocket frames the picture itself: only the JPEG goes, without copying it first.
    m_socket->sendBinaryMessage(QByteArray::fromRawData(frame.constData() + ScreenFrame::headerSize,
                                                        frame.size() - ScreenFrame::headerSize));
}

void BrowserPhoneLink::drop()
{
    dropFor(Ending::Closed);
}

void BrowserPhoneLink::dropFor(Ending why)
{
    if (isClosed())
        return;
    const LinkEnding ending = linkEnding(why);
    release();
    m_socket->close(QWebSocketProtocol::CloseCode(ending.code), ending.reason);
}

void BrowserPhoneLink::closeWithFarewell(int waitMs)
{
    if (isClosed())
        return;
    sendLine(Protocol::serverDisconnect);
    release();
    m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("server stopped"));
    if (waitMs > 0 && m_transport) {
        QElapsedTimer waited;
        waited.start();
        while (m_transport &&
               m_transport->bytesToWrite() + m_transport->encryptedBytesToWrite() > 0 &&
               waited.elapsed() < waitMs)
            m_transport->waitForBytesWritten(int(waitMs - waited.elapsed()));
    }
}

void BrowserPhoneLink::dispose()
{
    constexpr int closingBoundMs = 3000;
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    // A link that never proved the secret is owed no closing handshake: once its close frame is
    // written (the closing link is still at it), that is handed to the system and the connection
    // goes, so that strangers' closing links pile up nowhere.
    if (m_stage == Stage::AwaitingSecret) {
        QTimer::singleShot(0, this, [this] {
            if (m_transport)
                m_transport->flush();
            disconnect(m_socket, nullptr, this, nullptr);
            m_socket->abort();
            deleteLater();
        });
        return;
    }
    connect(m_socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(closingBoundMs, this, &QObject::deleteLater);
}

void BrowserPhoneLink::setLifeCheck(int pingIntervalMs, int silenceLimitMs)
{
    m_silenceLimitMs = silenceLimitMs;
    if (!isClosed())
        m_lifeTimer.start(pingIntervalMs);
}

void BrowserPhoneLink::checkLife()
{
    if (isClosed())
        return;
    if (msSinceHeard() >= m_silenceLimitMs) {
        qDebug().noquote() << "Closing a browser link that stopped answering:" << peer();
        drop();
        return;
    }
    if (msSinceHeard() >= m_lifeTimer.interval())
        m_socket->ping();
}

void BrowserPhoneLink::onTextMessage(const QString &message)
{
    if (isClosed())
        return;
    noteHeard();
    switch (m_stage) {
    case Stage::AwaitingSecret:
        switch (m_gate.check(peer(), message.toUtf8())) {
        case PairingGate::Verdict::Paired:
            m_stage = Stage::AwaitingCommand;
            return;
        case PairingGate::Verdict::Wrong:
            refuse(Refusal::WrongSecret, wrongSecretCode);
            return;
        case PairingGate::Verdict::TooManyTries:
            refuse(Refusal::TooManyTries, tooManyTriesCode);
            return;
        }
        return;
    case Stage::AwaitingCommand: {
        // The first message is judged as a phone's first line is.
        const PhoneDoor::Verdict verdict = m_door.take(message.toUtf8() + '\n');
        if (verdict != PhoneDoor::Verdict::Phone) {
            refuse(Refusal::NotAPhone, closedCode);
            return;
        }
        m_firstMessageTimer.stop();
        m_stage = Stage::Phone;
        const QByteArray admitted = m_door.takeAdmitted();
        emit spoke();
        if (!isClosed())
            passLines(admitted);
        return;
    }
    case Stage::Phone:
        passLines(message.toUtf8());
        return;
    }
}

// A message may hold several lines; each is handed on alone, trimmed, until the link closes.
void BrowserPhoneLink::passLines(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &line : lines) {
        if (isClosed())
            return;
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !tookVideoLine(trimmed))
            emit lineReceived(QString::fromUtf8(trimmed));
    }
}

void BrowserPhoneLink::checkBacklog()
{
    if (isClosed())
        return;
    const qint64 limit = m_stage == Stage::AwaitingSecret ? unpairedUnsentLimit : pairedUnsentLimit;
    if (unsentBytes() <= limit)
        return;
    emit refused(Refusal::NotReading);
    // What piled up goes with the connection.
    m_socket->abort();
    release();
}

void BrowserPhoneLink::refuse(Refusal why, quint16 code)
{
    if (isClosed())
        return;
    emit refused(why);
    release();
    m_socket->close(QWebSocketProtocol::CloseCode(code), QStringLiteral("refused"));
}

void BrowserPhoneLink::release()
{
    if (isClosed())
        return;
    m_firstMessageTimer.stop();
    m_lifeTimer.stop();
    disconnect(m_socket, &QWebSocket::textMessageReceived, this, &BrowserPhoneLink::onTextMessage);
    markClosed();
}

qint64 BrowserPhoneLink::bytesOnTheWay() const
{
    return m_transport && m_transport->socketDescriptor() >= 0
               ? m_systemQueue->bytesOnTheWay(m_transport->socketDescriptor())
               : 0;
}

qint64 BrowserPhoneLink::leastRoundTripNs() const
{
    return m_transport && m_transport->socketDescriptor() >= 0
               ? m_systemQueue->leastRoundTripNs(m_transport->socketDescriptor())
               : 0;
}

qint64 BrowserPhoneLink::msSinceAcknowledged() const
{
    return m_transport && m_transport->socketDescriptor() >= 0
               ? m_systemQueue->msSinceAcknowledged(m_transport->socketDescriptor())
               : -1;
}

void BrowserPhoneLink::capRate(qint64 bytesPerSecond)
{
    if (m_transport && m_transport->socketDescriptor() >= 0)
        m_systemQueue->capRate(m_transport->socketDescriptor(), bytesPerSecond);
}
