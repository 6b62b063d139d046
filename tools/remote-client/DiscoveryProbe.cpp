#include "DiscoveryProbe.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

DiscoveryProbe::DiscoveryProbe(QObject *parent) : QObject(parent), m_socket(new QUdpSocket(this))
{
    m_socket->bind(QHostAddress::AnyIPv4, 0);
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryProbe::readReplies);
}

bool DiscoveryProbe::probe(const QHostAddress &target, quint16 discoveryPort)
{
    return m_socket->writeDatagram(QByteArrayLiteral("DISCOVER_REMOTE_SERVER"), target,
                                   discoveryPort) >= 0;
}

bool DiscoveryProbe::parseReply(const QByteArray &datagram, QString *hostName, quint16 *tcpPort)
{
    const QString text = QString::fromUtf8(datagram);
    if (!text.startsWith(QLatin1String("SERVER_ACK:")))
        return false;
    // The host name sits between the prefix and the last colon.
    const qsizetype lastColon = text.lastIndexOf(QLatin1Char(':'));
    if (lastColon < 11)
        return false;
    bool ok = false;
    const uint port = text.mid(lastColon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    *hostName = text.mid(11, lastColon - 11);
    *tcpPort = quint16(port);
    return true;
}

void DiscoveryProbe::readReplies()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        Reply reply;
        if (!parseReply(datagram.data(), &reply.hostName, &reply.tcpPort))
            continue;
        reply.address = datagram.senderAddress();
        reply.sourcePort = quint16(datagram.senderPort());
        reply.text = QString::fromUtf8(datagram.data());
        emit replyReceived(reply);
    }
}
