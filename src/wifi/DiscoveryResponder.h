#pragma once

#include <QObject>

#include <functional>

class QUdpSocket;

// Answers "DISCOVER_REMOTE_SERVER" datagrams with "SERVER_ACK:<host name>:<TCP port>", sent
// back to the requester's own address and port. Works on its own, whether or not the TCP
// listener is up, and never logs.
class DiscoveryResponder : public QObject
{
    Q_OBJECT

public:
    // announcedPort is read anew for every reply.
    DiscoveryResponder(quint16 discoveryPort, std::function<quint16()> announcedPort,
                       QObject *parent = nullptr);

    // The UDP port actually bound (useful when constructed with 0), 0 when the bind failed.
    quint16 localPort() const;

private:
    void processDiscoveryDatagrams();

    QUdpSocket *discoverySocket;
    std::function<quint16()> announcedPort;
};
