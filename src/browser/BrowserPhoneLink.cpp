#include "BrowserPhoneLink.h"

#include "PairingGate.h"
#include "Protocol.h"
#include "ScreenFrame.h"
#include "SystemSendQueue.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QWebSocket>

BrowserPhoneLink::BrowserPhoneLink(QWebSocket *socket, QSslSocket *transport, PairingGate &gate,
                                   QObject *parent, int firstMessageTimeoutMs)
    : StreamingLink(Kind::Browser, socket->peerAddress().toString(), parent), m_socket(socket),
      m_transport(transport), m_gate(gate), m_systemQueue(createSystemSendQueue())
{
    m_socket->setParent(this);
    if (m_transport && m_transport->socketDescriptor() >= 0)
        m_systemQueue->adopt(m_transport->socketDescriptor());
    connect(m_socket, &QWebSocket::textMessageReceived, this, &BrowserPhoneLink::onTextMessage);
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
    if (!isConnected() || frame.size() <= ScreenFrame::headerSize)
        return;
    // The WebSocket frames the picture itself: only the JPEG goes, without copying it first.
    m_socket->sendBinaryMessage(QByteArray::fromRawData(frame.constData() + ScreenFrame::headerSize,
                                                        frame.size() - ScreenFrame::headerSize));
}

void BrowserPhoneLink::drop()
{
    if (isClosed())
        return;
    release();
    m_socket->close(QWebSocketProtocol::CloseCode(closedCode), QStringLiteral("closed"));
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
    connect(m_socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(closingBoundMs, this, &QObject::deleteLater);
}

void BrowserPhoneLink::onTextMessage(const QString &message)
{
    if (isClosed())
        return;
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
        if (!trimmed.isEmpty())
            emit lineReceived(QString::fromUtf8(trimmed));
    }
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

void BrowserPhoneLink::capRate(qint64 bytesPerSecond)
{
    if (m_transport && m_transport->socketDescriptor() >= 0)
        m_systemQueue->capRate(m_transport->socketDescriptor(), bytesPerSecond);
}
