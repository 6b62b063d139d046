#pragma once

#include "PageLink.h"
#include "PhoneDoor.h"

#include <QByteArray>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

class SystemSendQueue;

// The page's link for a browser whose WebSocket cannot open, made of plain HTTPS requests: the
// response to one request down (whose body proved the secret before this link was made) stays
// open and carries records (LinkRecords), its session's name first; command lines come in the
// bodies of requests up, handed in through takeLines(). Its first lines must be a phone's, as
// on any other link. It ends when the response's connection closes, when no request up has come
// for silenceTimeoutMs (the page sends an empty one while it has nothing to say), or when the
// program lets it go.
class HttpsPhoneLink : public PageLink
{
    Q_OBJECT

public:
    static constexpr int silenceTimeoutMs = 15000;

    // Takes the encrypted connection over, its request read; writes the response's head, then
    // the session record. `host` is the Host the request named.
    HttpsPhoneLink(QSslSocket *socket, const QByteArray &host, QObject *parent = nullptr,
                   int firstMessageTimeoutMs = defaultFirstMessageTimeoutMs);
    ~HttpsPhoneLink() override;

    // The name requests up carry: 128 random bits, base64url.
    QByteArray session() const { return m_session; }
    // The body of one request up, after the session's name.
    void takeLines(const QByteArray &lines);

    void sendLine(QByteArrayView line) override;
    void drop() override;
    void dropFor(Ending why) override;
    bool isConnected() const override;
    qint64 unsentBytes() const override;
    qint64 bytesOnTheWay() const override;
    qint64 leastRoundTripNs() const override;
    qint64 msSinceAcknowledged() const override;
    QHostAddress localAddress() const override;
    void writeFrame(const QByteArray &frame) override;
    void capRate(qint64 bytesPerSecond) override;
    void closeWithFarewell(int waitMs = 0) override;
    // Deleted once its last records are sent and the connection closed, or after a bound.
    void dispose() override;

private:
    void endWith(quint16 code, const QString &reason);
    void passLines(const QByteArray &bytes);
    void release();
    qintptr descriptor() const;

    QPointer<QSslSocket> m_socket;
    QByteArray m_session;
    std::unique_ptr<SystemSendQueue> m_systemQueue;
    bool m_spoken = false;
    PhoneDoor m_door;
    QTimer m_firstMessageTimer;
    QTimer m_silenceTimer;
};
