#pragma once

#include "ReplyRateLimiter.h"

#include <QObject>

#include <functional>

class QUdpSocket;

// Answers "DISCOVER_REMOTE_SERVER" datagrams with "SERVER_ACK:<host name>:<TCP port>", sent
// back to the requester's own address and port, while there is a port to announce, and only as
// often as ReplyRateLimiter allows. Never logs.
class DiscoveryResponder : public QObject
{
    Q_OBJECT

public:
    // announcedPort is read anew for every request; 0 means there is nothing to announce.
    DiscoveryResponder(quint16 discoveryPort, std::function<quint16()> announcedPort,
                       QObject *parent = nullptr);

    // The UDP port actually bound (useful when constructed with 0), 0 when the bind failed.
    quint16 localPort() const;

private:
    void processDiscoveryDatagrams();

    QUdpSocket *discoverySocket;
    std::function<quint16()> announcedPort;
    ReplyRateLimiter limiter;
};
