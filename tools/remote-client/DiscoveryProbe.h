#pragma once

#include <QHostAddress>
#include <QObject>

class QUdpSocket;

// Asks for servers with "DISCOVER_REMOTE_SERVER" datagrams and reports every
// "SERVER_ACK:<host name>:<port>" that comes back.
class DiscoveryProbe : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        QHostAddress address; // where the reply came from: the server's address
        quint16 sourcePort = 0;
        QString hostName;
        quint16 tcpPort = 0;
        QString text;
    };

    explicit DiscoveryProbe(QObject *parent = nullptr);

    // Sends one request to the given address (a unicast address or the broadcast address).
    bool probe(const QHostAddress &target, quint16 discoveryPort);

signals:
    void replyReceived(const DiscoveryProbe::Reply &reply);

private:
    void readReplies();
    QUdpSocket *m_socket;
};
