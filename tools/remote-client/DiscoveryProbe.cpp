/*
 * Sends a discovery request over UDP and turns each datagram that parses as an answer into a
 * replyReceived signal; one socket serves both directions, so answers return to the port the
 * request left from.
 */
#include "DiscoveryProbe.h"

#include "Protocol.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

DiscoveryProbe::DiscoveryProbe(QObject *parent) : QObject(parent), m_socket(new QUdpSocket(this))
{
    // Port 0 lets the system pick a free port.
    m_socket->bind(QHostAddress::AnyIPv4, 0);
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryProbe::readReplies);
}

bool DiscoveryProbe::probe(const QHostAddress &target, quint16 discoveryPort)
{
    // True means the system accepted the datagram, not that anyone received it.
    return m_socket->writeDatagram(QByteArray(Protocol::discoveryRequest), target, discoveryPort) >=
           0;
}

void DiscoveryProbe::readReplies()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        const auto answer = Protocol::parseDiscoveryReply(datagram.data());
        // Unrelated datagrams are skipped without ending the loop.
        if (!answer)
            continue;
        Reply reply;
        reply.hostName = answer->hostName;
        reply.tcpPort = answer->commandPort;
        // The address is the datagram's sender, not something read from its text.
        reply.address = datagram.senderAddress();
        reply.sourcePort = quint16(datagram.senderPort());
        reply.text = QString::fromUtf8(datagram.data());
        emit replyReceived(reply);
    }
}
