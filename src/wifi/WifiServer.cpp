#include "WifiServer.h"

#include "DiscoveryResponder.h"
#include "PhoneAddress.h"
#include "StreamDriver.h"
#include "ThrottledWarning.h"
#include "WifiPhoneLink.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr int farewellWaitMs = 200;
} // namespace

WifiServer::WifiServer(quint16 port, QObject *parent, quint16 discoveryPort)
    : LinkProvider(PhoneLink::Kind::Wifi, maxArrivals, QStringLiteral("Client connected from:"),
                   parent),
      tcpServer(new QTcpServer(this)), port(port), streamDriver(new StreamDriver(this)),
      firstLineTimeoutMs(WifiPhoneLink::defaultFirstLineTimeoutMs),
      webRequestWarning(new ThrottledWarning(
          QStringLiteral("Refusing a web request, not a phone, from:"), 1000, this)),
      notTextWarning(new ThrottledWarning(
          QStringLiteral("Refusing a connection that does not begin as a phone (encrypted or "
                         "binary) from:"),
          1000, this)),
      unknownLineWarning(new ThrottledWarning(
          QStringLiteral("Refusing a connection whose first line is not a command from:"), 1000,
          this)),
      silentWarning(new ThrottledWarning(
          QStringLiteral("Closing a connection that sent no command from:"), 1000, this)),
      overlongWarning(
          new ThrottledWarning(QStringLiteral("Refusing a command line over %1 bytes from:")
                                   .arg(WifiLineFramer::maxLineBytes),
                               1000, this))
{
    connect(tcpServer, &QTcpServer::newConnection, this, &WifiServer::onNewConnection);

    // Discovery sends phones here only while this server really holds its port.
    discovery = new DiscoveryResponder(
        discoveryPort,
        [this] { return tcpServer->isListening() ? tcpServer->serverPort() : quint16(0); }, this);
}

WifiServer::~WifiServer()
{
    disconnect();

    delete streamDriver;
    streamDriver = nullptr;

    if (auto *link = static_cast<WifiPhoneLink *>(takeHolder())) {
        // No event loop runs again for this link: the farewell is pushed out here, briefly.
        link->closeWithFarewell(farewellWaitMs);
        delete link;
    }

    disconnect(tcpServer, nullptr, this, nullptr);
    if (tcpServer->isListening())
        tcpServer->close();
    delete tcpServer;
    tcpServer = nullptr;
}

bool WifiServer::startServer()
{
    if (tcpServer->isListening()) {
        announce(addressText());
        return true;
    }

    if (!tcpServer->listen(QHostAddress::Any, port)) {
        const QString error = tcpServer->errorString();
        qWarning().noquote() << "Wi-Fi Server failed to start on port:" << port << "-" << error;
        announce(QStringLiteral("Wi-Fi Server failed on port:%1\n%2").arg(port).arg(error));
        return false;
    }

    const QString address = getLocalIPAddress();
    qDebug().noquote() << "Wi-Fi Server listening on IP:" << address << "Port:" << serverPort();
    announce(addressText());
    return true;
}

QString WifiServer::addressText() const
{
    const QString address = getLocalIPAddress();
    if (address == PhoneAddress::noneText)
        return address;
    return QStringLiteral("%1:%2").arg(address).arg(serverPort());
}

// The server listens on every address, so it goes on serving whatever the change; only what it
// shows follows, and a phone that came in through an address that is gone hears nothing more
// from it (no reset comes either), so it is let go now rather than when its probes fail.
void WifiServer::followAddresses()
{
    if (!tcpServer->isListening())
        return;
    if (WifiPhoneLink *link = holder()) {
        const QList<QHostAddress> served = PhoneAddress::served(PhoneAddress::readInterfaces());
        if (!PhoneAddress::isServed(link->localAddress(), served)) {
            qDebug().noquote() << "Letting the phone go: the address it reached this PC at is gone:"
                               << link->localAddress().toString();
            link->drop();
        }
    }
    const QString text = addressText();
    if (text != shownAddress)
        qDebug().noquote() << "Wi-Fi Server now reached at IP:" << text;
    announce(text);
}

void WifiServer::announce(const QString &text)
{
    shownAddress = text;
    emit displayIP(text);
    emit addressShown(text);
}

void WifiServer::stopServer()
{
    streamDriver->stop();
    dropArrivals();
    if (WifiPhoneLink *link = holder())
        link->closeWithFarewell();
    if (tcpServer->isListening())
        tcpServer->close();
}

QString WifiServer::getLocalIPAddress() const
{
    const QHostAddress address = PhoneAddress::choose(PhoneAddress::readInterfaces());
    return address.isNull() ? PhoneAddress::noneText : address.toString();
}

void WifiServer::configureStream(int profile)
{
    streamDriver->configure(profile);
}

void WifiServer::setStreamingEnabled(bool enable)
{
    if (enable && holder() && holder()->isConnected()) {
        streamDriver->start(holder());
        return;
    }
    if (streamDriver->isRunning()) {
        streamDriver->stop();
        qDebug() << "Screen streaming paused.";
    }
}

void WifiServer::setFrameSourceFactory(FrameSourceFactory factory)
{
    streamDriver->setFrameSourceFactory(std::move(factory));
}

quint16 WifiServer::serverPort() const
{
    return tcpServer->isListening() ? tcpServer->serverPort() : port;
}

quint16 WifiServer::discoveryPort() const
{
    return discovery->localPort();
}

WifiPhoneLink *WifiServer::holder() const
{
    return static_cast<WifiPhoneLink *>(currentLink());
}

void WifiServer::onNewConnection()
{
    QTcpSocket *newcomer = tcpServer->nextPendingConnection();
    if (!newcomer)
        return;
    auto *link = new WifiPhoneLink(newcomer, this, firstLineTimeoutMs);
    connect(link, &WifiPhoneLink::refused, this,
            [this, link](WifiPhoneLink::Refusal what) { onRefused(link, what); });
    addArrival(link);
}

// A phone that comes back after its old connection was reset is often seen before the reset is:
// the old connection is looked at first.
bool WifiServer::holderConnected(PhoneLink *link)
{
    auto *wifiLink = static_cast<WifiPhoneLink *>(link);
    wifiLink->catchUp();
    return wifiLink->isConnected();
}

void WifiServer::arrivalCrowdedOut(PhoneLink *oldest)
{
    silentWarning->warn(oldest->peer());
}

void WifiServer::disposeLink(PhoneLink *link)
{
    static_cast<WifiPhoneLink *>(link)->dispose();
}

void WifiServer::holderLeft()
{
    streamDriver->stop();
}

void WifiServer::onRefused(WifiPhoneLink *link, WifiPhoneLink::Refusal what)
{
    switch (what) {
    case WifiPhoneLink::Refusal::WebRequest:
        webRequestWarning->warn(link->peer());
        break;
    case WifiPhoneLink::Refusal::NotText:
        notTextWarning->warn(link->peer());
        break;
    case WifiPhoneLink::Refusal::UnknownFirstLine:
        unknownLineWarning->warn(link->peer());
        break;
    case WifiPhoneLink::Refusal::Silent:
        silentWarning->warn(link->peer());
        break;
    case WifiPhoneLink::Refusal::OverlongFirstLine:
    case WifiPhoneLink::Refusal::OverlongLine:
        overlongWarning->warn(link->peer());
        break;
    }
}
