#pragma once

#include "PageLink.h"
#include "PhoneDoor.h"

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
// as binary messages, one JPEG each, or one H.264 frame each (VideoFrame) once the page said it
// decodes H.264 (PageVideoLine: those lines are the link's own and go no further).
class BrowserPhoneLink : public PageLink
{
    Q_OBJECT

public:
    // Unsent bytes past which the link is cut. Before the secret the server has sent nothing but
    // the handshake's answer and the answers to the peer's pings; after it, the stream starts no
    // frame past its own backlog limit and replies stop at replyBacklogLimit, so only answers to
    // the pings of a peer that does not read can get there.
    static constexpr qint64 unpairedUnsentLimit = 64 * 1024;
    static constexpr qint64 pairedUnsentLimit = replyBacklogLimit;
    // A quiet page is pinged this often (its browser answers by itself), and a link that brings
    // nothing, neither a message nor an answer, for silenceLimitMs is ended: its browser is gone.
    static constexpr int defaultPingIntervalMs = 3000;
    static constexpr int defaultSilenceLimitMs = 12000;

    // Takes the upgraded socket over; `transport` is the encrypted connection under it, for the
    // bytes not yet sent. `gate` outlives the link.
    BrowserPhoneLink(QWebSocket *socket, QSslSocket *transport, PairingGate &gate,
                     QObject *parent = nullptr,
                     int firstMessageTimeoutMs = defaultFirstMessageTimeoutMs);
    ~BrowserPhoneLink() override;

    void sendLine(QByteArrayView line) override;
    void drop() override;
    void dropFor(Ending why) override;
    bool isConnected() const override;
    // For tests: other timings than the defaults.
    void setLifeCheck(int pingIntervalMs, int silenceLimitMs);
    QHostAddress localAddress() const override;
    // What the WebSocket and the TLS layer hold, and what the system has not sent.
    qint64 unsentBytes() const override;
    qint64 bytesOnTheWay() const override;
    qint64 leastRoundTripNs() const override;
    qint64 msSinceAcknowledged() const override;
    void writeFrame(const QByteArray &frame) override;
    void capRate(qint64 bytesPerSecond) override;

    void closeWithFarewell(int waitMs = 0) override;
    // Deleted once the closing handshake is done, or after a bound.
    void dispose() override;

private:
    enum class Stage { AwaitingSecret, AwaitingCommand, Phone };

    void onTextMessage(const QString &message);
    // Cuts a link whose peer sends on without reading what it is sent: the toolkit answers each
    // ping the peer sends, so those answers would pile up without end.
    void checkBacklog();
    void checkLife();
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
    QTimer m_lifeTimer;
    int m_silenceLimitMs = defaultSilenceLimitMs;
};
