#pragma once

#include "PhoneDoor.h"
#include "SendFeed.h"
#include "StreamingLink.h"
#include "WifiLineFramer.h"

#include <QHostAddress>
#include <QTimer>

#include <memory>

class SendRoomWatch;
class SystemSendQueue;

class QTcpSocket;

// A connection on the command port: a phone's once its first line is a command (spoke()), and
// closed at once when its first bytes show anything else. Cuts the phone's bytes into command
// lines, and carries replies and screen frames back.
class WifiPhoneLink : public StreamingLink
{
    Q_OBJECT

public:
    // Unsent bytes above which reply lines are dropped: a peer that sends handshakes but never
    // reads would otherwise grow the send buffer without end. Well above a stream's worst case.
    static constexpr qint64 replyBacklogLimit = 4 * 1024 * 1024;
    // A phone says "CLIENT_HELLO" as soon as it connects; a connection that has sent no complete
    // line by then is let go, so that it cannot hold the one place for a phone.
    static constexpr int defaultFirstLineTimeoutMs = 10000;
    // What is taken from the socket at once; the kernel keeps the rest until it is read.
    static constexpr qint64 readBufferBytes = 64 * 1024;

    // Why bytes from the peer were not taken as a phone's.
    enum class Refusal {
        WebRequest,        // it opened with an HTTP request line: a browser, not a phone
        NotText,           // its first byte begins no command: TLS, binary, another protocol
        UnknownFirstLine,  // its first line was not a command
        OverlongFirstLine, // its first line was over the cap: closed
        Silent,            // no complete line within the first-line timeout
        OverlongLine,      // a later line over the cap was refused whole; the link stays
    };
    Q_ENUM(Refusal)

    // Takes the accepted socket over.
    explicit WifiPhoneLink(QTcpSocket *socket, QObject *parent = nullptr,
                           int firstLineTimeoutMs = defaultFirstLineTimeoutMs);
    ~WifiPhoneLink() override;

    void sendLine(QByteArrayView line) override;
    void drop() override;

    bool isConnected() const override;
    // Its first line was a command: it is a phone's.
    // This computer's end of the connection: the address the phone dialled.
    QHostAddress localAddress() const;
    bool hasSpoken() const { return m_door.verdict() == PhoneDoor::Verdict::Phone; }
    // Takes in what the socket already holds without waiting for the event loop, so that a
    // close or reset the peer already sent is noticed now.
    void catchUp();
    // Those held back for a paced socket, those the toolkit still holds, and those the system
    // has taken and the phone not yet acknowledged.
    qint64 unsentBytes() const override;
    qint64 bytesOnTheWay() const override;
    qint64 leastRoundTripNs() const override;
    qint64 msSinceAcknowledged() const override;
    // Where the system's share of that is read from (the platform's unless a test says).
    void setSystemSendQueue(std::unique_ptr<SystemSendQueue> queue);
    void writeFrame(const QByteArray &frame) override;
    void capRate(qint64 bytesPerSecond) override;
    // Says "SERVER_DISCONNECT" and closes. With waitMs > 0 the farewell is pushed out for at
    // most that long first, for when no event loop will run again.
    void closeWithFarewell(int waitMs = 0);
    // For the transport once the link has closed: deletes it when its socket has finished
    // sending what was queued, or after a bound for a peer that never reads.
    void dispose();

signals:
    void refused(WifiPhoneLink::Refusal what);

private:
    bool passDoor(QByteArrayView bytes);
    void onReadyRead();
    void onDisconnected();
    void release();
    // Everything goes out in order: through the feed while the socket is paced, else straight
    // to the socket.
    void writeOut(const QByteArray &bytes);
    // Hands the socket a piece of what the feed holds while the system has less than one unsent.
    void feed();
    // Gives the socket everything the feed holds, and stops feeding it.
    void stopFeeding();
    void retireRoomWatch();

    QTcpSocket *m_socket;
    std::unique_ptr<SystemSendQueue> m_systemQueue;
    // While the socket is paced; null otherwise, or where the system cannot tell its room.
    std::unique_ptr<SendRoomWatch> m_room;
    SendFeed m_feed;
    qint64 m_pieceBytes = 0;
    WifiLineFramer m_framer;
    PhoneDoor m_door;
    QTimer m_firstLineTimer;
};
