#pragma once

#include "BluetoothLineReader.h"
#include "PhoneLink.h"

class BluetoothLink;

// A phone connected over Bluetooth RFCOMM: its bytes cut into command lines as the Bluetooth
// line reader does, replies written back on the same channel.
class BluetoothPhoneLink : public PhoneLink
{
    Q_OBJECT

public:
    // Unsent bytes above which reply lines are dropped, so a peer that asks and never reads
    // cannot grow the send buffer without end.
    static constexpr qint64 replyBacklogLimit = 4 * 1024 * 1024;

    // Takes the connected channel over.
    explicit BluetoothPhoneLink(BluetoothLink *channel, QObject *parent = nullptr);
    ~BluetoothPhoneLink() override;

    void sendLine(QByteArrayView line) override;
    void drop() override;

    // Says "SERVER_DISCONNECT", waits at most waitMs for it to leave, and closes.
    void closeWithFarewell(int waitMs);

signals:
    // A line over the cap was refused whole.
    void overlongLineRefused();

private:
    void onReadyRead();
    void release();
    void closeChannel();

    BluetoothLink *m_channel;
    BluetoothLineReader m_reader;
};
