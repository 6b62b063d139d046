#pragma once

#include "PhoneDoor.h"
#include "StreamingLink.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

class PairingGate;

class QWebSocket;
class SystemSendQueue;

// A browser's WebSocket on the page's own origin. Its first message must be the pairing secret
// (a wrong or missing one closes it); its next must be a command line, as a phone's first line
// is (spoke()); after that each text message carries command lines, and screen frames go back
// as binary messages, one JPEG each.
class BrowserPhoneLink : public StreamingLink
{
    Q_OBJECT

public:
    // Close codes the page tells apart.
    static constexpr quint16 wrongSecretCode = 4001;
    static constexpr quint16 closedCode = 4003;
    static constexpr quint16 tooManyTriesCode = 4029;
    static constexpr int defaultFirstMessageTimeoutMs = 10000;
    // Unsent bytes above which reply lines are dropped.
    static constexpr qint64 replyBacklogLimit = 4 * 1024 * 1024;

    enum class Refusal { WrongSecret, TooManyTries, NotAPhone, Silent };
    Q_ENUM(Refusal)

    // Takes the upgraded socket over; `transport` is the encrypted connection under it, for the
    // bytes not yet sent. `gate` outlives the link.
    BrowserPhoneLink(QWebSocket *socket, QSslSocket *transport, PairingGate &gate,
                     QObject *parent = nullptr,
                     int firstMessageTimeoutMs = defaultFirstMessageTimeoutMs);
    ~BrowserPhoneLink() override;

    void sendLine(QByteArrayView line) override;
    void drop() override;
    bool isConnected() const override;
    // This computer's end of the connection: the address the browser dialled.
    QHostAddress localAddress() const;
    // What the WebSocket and the TLS layer hold, and what the system has not sent.
    qint64 unsentBytes() const override;
    qint64 bytesOnTheWay() const override;
    qint64 leastRoundTripNs() const override;
    void writeFrame(const QByteArray &frame) override;
    void capRate(qint64 bytesPerSecond) override;

    // Says "SERVER_DISCONNECT" and closes; with waitMs > 0 it is pushed out for at most that
    // long first, for when no event loop will run again.
    void closeWithFarewell(int waitMs = 0);
    // For the transport once the link has closed: deleted once the closing handshake is done,
    // or after a bound.
    void dispose();

signals:
    void refused(BrowserPhoneLink::Refusal why);

private:
    enum class Stage { AwaitingSecret, AwaitingCommand, Phone };

    void onTextMessage(const QString &message);
    void passLines(const QByteArray &bytes);
    void refuse(Refusal why, quint16 code);
    void release();

    QWebSocket *m_socket;
    QPointer<QSslSocket> m_transport;
    PairingGate &m_gate;
    std::unique_ptr<SystemSendQueue> m_systemQueue;
    Stage m_stage = Stage::AwaitingSecret;
    PhoneDoor m_door;
    QTimer m_firstMessageTimer;
};
