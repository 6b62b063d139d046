#pragma once

#include <QObject>

class QBluetoothAddress;
class QBluetoothServiceInfo;
class QIODevice;

// The phone's end of an RFCOMM link to one service record. Each platform has its own
// realisation; create() gives the one this build has.
class RfcommLink : public QObject
{
    Q_OBJECT

public:
    // A null adapter address means the system's default adapter.
    static RfcommLink *create(const QBluetoothAddress &localAdapter, QObject *parent = nullptr);

    using QObject::QObject;

    // Connects to the channel the record names; ends in connected() or failed().
    virtual void open(const QBluetoothServiceInfo &service) = 0;
    // The open link, valid from connected() until the link is closed.
    virtual QIODevice *device() const = 0;
    // Sends what is still queued (waiting a bounded time), then closes the link.
    virtual void close() = 0;

signals:
    void connected();
    void failed(const QString &why);
    // The peer ended the link.
    void closedByPeer();
};
