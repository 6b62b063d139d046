#pragma once

#include "BluetoothLineReader.h"
#include "PhoneDoor.h"
#include "PhoneLink.h"

#include <QTimer>

class BluetoothLink;

// A connection to the Serial Port service: a phone's once its first line is a command (spoke()),
// closed at once when its first bytes show anything else or when it says nothing for 10 s. Its
// bytes are cut into command lines as the Bluetooth line reader does, replies written back on
// the same channel.
class BluetoothPhoneLink : public PhoneLink
{
    Q_OBJECT

public:
    // Unsent bytes above which reply lines are dropped, so a peer that asks and never reads
    // cannot grow the send buffer without end.
    static constexpr qint64 replyBacklogLimit = 4 * 1024 * 1024;
    static constexpr int defaultFirstLineTimeoutMs = 10000;

    // Why bytes from the peer were not taken as a phone's: the door's verdict.
    using Refusal = PhoneDoor::Verdict;

    // Takes the connected channel over.
    explicit BluetoothPhoneLink(BluetoothLink *channel, QObject *parent = nullptr,
                                int firstLineTimeoutMs = defaultFirstLineTimeoutMs);
    ~BluetoothPhoneLink() override;

    void sendLine(QByteArrayView line) override;
    void drop() override;

    // Says "SERVER_DISCONNECT", waits at most waitMs for it to leave, and closes.
    void closeWithFarewell(int waitMs);
    // Its first line was a command: it is a phone's.
    bool hasSpoken() const { return m_door.verdict() == PhoneDoor::Verdict::Phone; }

signals:
    // A line over the cap was refused whole.
    void overlongLineRefused();
    // It was closed before it spoke: what it sent was not a phone's, or it said nothing in
    // time (Undecided).
    void refused(BluetoothPhoneLink::Refusal why);

private:
    void onReadyRead();
    bool passDoor();
    bool handLine(const QString &line);
    void release();
    void closeChannel();

    BluetoothLink *m_channel;
    BluetoothLineReader m_reader;
    PhoneDoor m_door;
    QTimer m_firstLineTimer;
};
