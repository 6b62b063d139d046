#pragma once

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>

// One phone's connection, whichever way it came in. Transports hand each new one out as it
// opens; whoever executes the phone's commands listens to it and answers through it.
class PhoneLink : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Wifi, Bluetooth, Browser };
    // Why the program lets a phone go, for transports whose phone can show its user.
    enum class Ending {
        Closed,     // nothing the phone's user needs to act on
        Refused,    // the user on the PC said no
        PlaceTaken, // another phone is in control
        Renewed,    // the pairing this phone used was replaced by a new one
    };
    // Where a phone stands with the user on the PC, for transports that can tell their phone.
    enum class Standing { AwaitingAnswer, Allowed };

    PhoneLink(Kind kind, QString peer, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    // The name users see for the link's kind: "Wi-Fi", "Bluetooth", "Browser".
    static QString kindName(Kind kind);

    // The phone's address as text (an IP address, or a Bluetooth device address).
    QString peer() const { return m_peer; }
    bool isClosed() const { return m_closed; }
    // A phone that vanishes (out of range, asleep, its network gone) says nothing: no close,
    // no reset. Whether it has gone so: nothing received from it for `bound`, and nothing sent to
    // it taken off its queue for as long.
    bool hasGoneSilent(std::chrono::milliseconds bound) const;

    // Writes one line, adding the line feed when it is missing. Does nothing once closed.
    virtual void sendLine(QByteArrayView line) = 0;
    // Lets the phone go without a farewell. closed() follows, at once or once the transport
    // has finished closing.
    virtual void drop() = 0;
    // The same, saying why where the transport can; the others simply drop.
    virtual void dropFor(Ending why)
    {
        Q_UNUSED(why);
        drop();
    }
    // Tells the phone whether the user on the PC has still to answer for it; a transport whose
    // phone has no way to show it says nothing.
    virtual void tellStanding(Standing standing) { Q_UNUSED(standing); }

signals:
    // Its first line is a command, about to be handed on: whoever holds the phone's place lets
    // it in, or drops it. Nothing it sent has run yet.
    void spoke();
    // One command line, already cut from the byte stream and without its terminator.
    void lineReceived(const QString &line);
    // Emitted exactly once, however the link ended; nothing is received after it.
    void closed();

protected:
    // Marks the link closed and announces it, the first time only.
    void markClosed();
    // Something arrived from the phone: bytes, a line, an answer to a ping.
    void noteHeard() { m_heard.start(); }
    qint64 msSinceHeard() const { return m_heard.elapsed(); }
    // Whether what was written to the phone has stood still for `bound`. A link that carries
    // only short replies is judged by what it hears alone.
    virtual bool sendingStalledFor(std::chrono::milliseconds bound) const
    {
        Q_UNUSED(bound);
        return true;
    }

private:
    Kind m_kind;
    QString m_peer;
    bool m_closed = false;
    QElapsedTimer m_heard;
};
