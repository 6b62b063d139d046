#include "DiscoveryResponder.h"

#include "Protocol.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

DiscoveryResponder::DiscoveryResponder(quint16 discoveryPort,
                                       std::function<quint16()> announcedPort, QObject *parent)
    : QObject(parent), discoverySocket(new QUdpSocket(this)),
      announcedPort(std::move(announcedPort))
{
    // Shared so that another responder (or a second instance being refused) does not lock the
    // port; a failed bind just leaves discovery silent.
    discoverySocket->bind(QHostAddress::AnyIPv4, discoveryPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    connect(discoverySocket, &QUdpSocket::readyRead, this,
            &DiscoveryResponder::processDiscoveryDatagrams);
}

quint16 DiscoveryResponder::localPort() const
{
    return discoverySocket->localPort();
}

void DiscoveryResponder::processDiscoveryDatagrams()
{
    while (discoverySocket->hasPendingDatagrams()) {
        // receiveDatagram() sizes its buffer from the pending datagram. A read that fails ends
        // this round rather than risk spinning on it; the socket signals again for the rest.
        const QNetworkDatagram request = discoverySocket->receiveDatagram();
        if (!request.isValid())
            break;
        if (!Protocol::isDiscoveryRequest(request.data()))
            continue;
        const quint16 port = announcedPort();
        if (port == 0 || !limiter.allow(request.senderAddress(), ReplyRateLimiter::Clock::now()))
            continue;
        const QByteArray reply = Protocol::discoveryReply(QHostInfo::localHostName(), port);
        discoverySocket->writeDatagram(reply, request.senderAddress(),
                                       static_cast<quint16>(request.senderPort()));
    }
}
