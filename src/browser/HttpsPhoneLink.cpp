#include "HttpsPhoneLink.h"

#include "KeepAlive.h"
#include "LinkRecords.h"
#include "Protocol.h"
#include "ScreenFrame.h"
#include "SystemSendQueue.h"
#include "VideoFrame.h"
#include "WebPage.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace {

QByteArray newSessionName()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

HttpsPhoneLink::HttpsPhoneLink(QSslSocket *socket, const QByteArray &host, QObject *parent,
                               int firstMessageTimeoutMs)
    : PageLink(Kind::Browser, socket->peerAddress().toString(), parent), m_socket(socket),
      m_session(newSessionName()), m_systemQueue(createSystemSendQueue())
{
    m_socket->setParent(this);
    if (descriptor() >= 0) {
        m_systemQueue->adopt(descriptor());
        // As on the WebSocket: a browser that vanished is found by the system too.
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        KeepAlive::shortenProbes(descriptor());
        KeepAlive::limitUnacknowledged(descriptor(), int(unacknowledgedLimit.count()));
    }
    // The response has no length: it ends when the connection does, as the link does.
    m_socket->write("HTTP/1.1 200 OK\r\n"
                    "Content-Type: application/octet-stream\r\n" +
                    WebPage::securityHeaders(host) + "Connection: close\r\n\r\n");
    m_socket->write(LinkRecords::record(LinkRecords::Type::Session, m_session));
    connect(m_socket, &QSslSocket::disconnected, this, &HttpsPhoneLink::release);
    // Nothing more is asked on this connection; a client that sends more is not a page.
    connect(m_socket, &QSslSocket::readyRead, this, [this] {
        if (m_socket->bytesAvailable() > 0)
            dropFor(Ending::Closed);
    });
    m_firstMessageTimer.setSingleShot(true);
    m_firstMessageTimer.callOnTimeout(this, [this] {
        emit refused(Refusal::Silent);
        endWith(closedCode, QStringLiteral("refused"));
    });
    m_firstMessageTimer.start(firstMessageTimeoutMs);
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.callOnTimeout(this, [this] { dropFor(Ending::Closed); });
    m_silenceTimer.start(silenceTimeoutMs);
}

HttpsPhoneLink::~HttpsPhoneLink()
{
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

qintptr HttpsPhoneLink::descriptor() const
{
    return m_socket ? m_socket->socketDescriptor() : -1;
}

void HttpsPhoneLink::takeLines(const QByteArray &lines)
{
    if (isClosed())
        return;
    noteHeard();
    m_silenceTimer.start(silenceTimeoutMs);
    if (lines.trimmed().isEmpty())
        return;
    if (m_spoken) {
        passLines(lines);
        return;
    }
    // The first lines are judged as a phone's first line is.
    const PhoneDoor::Verdict verdict = m_door.take(lines + '\n');
    if (verdict == PhoneDoor::Verdict::Undecided)
        return;
    if (verdict != PhoneDoor::Verdict::Phone) {
        emit refused(Refusal::NotAPhone);
        endWith(closedCode, QStringLiteral("refused"));
        return;
    }
    m_firstMessageTimer.stop();
    m_spoken = true;
    const QByteArray admitted = m_door.takeAdmitted();
    emit spoke();
    if (!isClosed())
        passLines(admitted);
}

// A body may hold several lines; each is handed on alone, trimmed, until the link closes.
void HttpsPhoneLink::passLines(const QByteArray &bytes)
{
    for (const QByteArray &line : bytes.split('\n')) {
        if (isClosed())
            return;
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !tookVideoLine(trimmed))
            emit lineReceived(QString::fromUtf8(trimmed));
    }
}

bool HttpsPhoneLink::isConnected() const
{
    return !isClosed() && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 HttpsPhoneLink::unsentBytes() const
{
    if (!m_socket)
        return 0;
    qint64 bytes = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
    if (descriptor() >= 0)
        bytes += m_systemQueue->unsentBytes(descriptor());
    return bytes;
}

qint64 HttpsPhoneLink::bytesOnTheWay() const
{
    return descriptor() >= 0 ? m_systemQueue->bytesOnTheWay(descriptor()) : 0;
}

QHostAddress HttpsPhoneLink::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

qint64 HttpsPhoneLink::msSinceAcknowledged() const
{
    return descriptor() >= 0 ? m_systemQueue->msSinceAcknowledged(descriptor()) : -1;
}

qint64 HttpsPhoneLink::leastRoundTripNs() const
{
    return descriptor() >= 0 ? m_systemQueue->leastRoundTripNs(descriptor()) : 0;
}

void HttpsPhoneLink::capRate(qint64 bytesPerSecond)
{
    if (descriptor() >= 0)
        m_systemQueue->capRate(descriptor(), bytesPerSecond);
}

void HttpsPhoneLink::sendLine(QByteArrayView line)
{
    if (!isConnected() || unsentBytes() > replyBacklogLimit)
        return;
    QByteArrayView text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    m_socket->write(LinkRecords::record(LinkRecords::Type::Text, text));
}

void HttpsPhoneLink::writeFrame(const QByteArray &frame)
{
    if (!isConnected())
        return;
    // An H.264 frame goes whole, its header included: the page reads its kind and sequence there.
    if (VideoFrame::isVideoFrame(frame)) {
        if (frame.size() > VideoFrame::headerSize) {
            m_socket->write(LinkRecords::header(LinkRecords::Type::Frame, frame.size()));
            m_socket->write(frame);
        }
        return;
    }
    if (frame.size() <= ScreenFrame::headerSize)
        return;
    const qsizetype jpeg = frame.size() - ScreenFrame::headerSize;
    m_socket->write(LinkRecords::header(LinkRecords::Type::Frame, jpeg));
    m_socket->write(frame.constData() + ScreenFrame::headerSize, jpeg);
}

void HttpsPhoneLink::drop()
{
    dropFor(Ending::Closed);
}

void HttpsPhoneLink::dropFor(Ending why)
{
    const LinkEnding ending = linkEnding(why);
    endWith(ending.code, ending.reason);
}

void HttpsPhoneLink::closeWithFarewell(int waitMs)
{
    if (isClosed())
        return;
    sendLine(Protocol::serverDisconnect);
    endWith(goingAwayCode, QStringLiteral("server stopped"));
    QElapsedTimer waited;
    waited.start();
    while (waitMs > 0 && m_socket &&
           m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() > 0 &&
           waited.elapsed() < waitMs)
        m_socket->waitForBytesWritten(int(waitMs - waited.elapsed()));
}

// The close record goes after whatever is queued, and the connection ends once it is out.
void HttpsPhoneLink::endWith(quint16 code, const QString &reason)
{
    if (isClosed())
        return;
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->write(LinkRecords::closeRecord(code, reason.toUtf8()));
        m_socket->disconnectFromHost();
    }
    release();
}

void HttpsPhoneLink::release()
{
    if (isClosed())
        return;
    m_firstMessageTimer.stop();
    m_silenceTimer.stop();
    markClosed();
}

void HttpsPhoneLink::dispose()
{
    constexpr int closingBoundMs = 3000;
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(closingBoundMs, this, &QObject::deleteLater);
}
