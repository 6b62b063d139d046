#include "WifiServer.h"

#include "DiscoveryResponder.h"
#include "ThrottledWarning.h"
#include "WifiPhoneLink.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int highProfileIntervalMs = 16;
constexpr int lowProfileIntervalMs = 33;
constexpr int farewellWaitMs = 200;

int intervalForProfile(int profile)
{
    return profile == 1 ? highProfileIntervalMs : lowProfileIntervalMs;
}

} // namespace

WifiServer::WifiServer(quint16 port, QObject *parent, quint16 discoveryPort)
    : QObject(parent), tcpServer(new QTcpServer(this)), port(port),
      firstLineTimeoutMs(WifiPhoneLink::defaultFirstLineTimeoutMs),
      duplicateWarning(new ThrottledWarning(
          QStringLiteral("Rejecting duplicate client connection from:"), 1000, this)),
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

    streamTimer = new QTimer(this);
    streamTimer->setObjectName(QStringLiteral("streamTimer"));
    connect(streamTimer, &QTimer::timeout, this, &WifiServer::sendScreenFrame);
}

WifiServer::~WifiServer()
{
    disconnect();

    streamTimer->stop();
    stream.reset();
    disconnect(streamTimer, nullptr, this, nullptr);
    delete streamTimer;
    streamTimer = nullptr;

    if (WifiPhoneLink *link = clientLink) {
        // No event loop runs again for this link: the farewell is pushed out here, briefly.
        disconnect(link, nullptr, this, nullptr);
        clientLink = nullptr;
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
        emit displayIP(QStringLiteral("%1:%2").arg(getLocalIPAddress()).arg(serverPort()));
        return true;
    }

    if (!tcpServer->listen(QHostAddress::Any, port)) {
        const QString error = tcpServer->errorString();
        qWarning().noquote() << "Wi-Fi Server failed to start on port:" << port << "-" << error;
        emit displayIP(QStringLiteral("Wi-Fi Server failed on port:%1\n%2").arg(port).arg(error));
        return false;
    }

    const QString address = getLocalIPAddress();
    qDebug().noquote() << "Wi-Fi Server listening on IP:" << address << "Port:" << serverPort();
    emit displayIP(QStringLiteral("%1:%2").arg(address).arg(serverPort()));
    return true;
}

void WifiServer::stopServer()
{
    stopStream();
    for (WifiPhoneLink *arrival : std::vector(arrivals))
        arrival->drop();
    if (WifiPhoneLink *link = clientLink)
        link->closeWithFarewell();
    if (tcpServer->isListening())
        tcpServer->close();
}

QString WifiServer::getLocalIPAddress() const
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

void WifiServer::configureStream(int profile)
{
    streamProfile = profile != 0 ? 1 : 0;
    if (streamTimer->isActive())
        streamTimer->setInterval(intervalForProfile(streamProfile));
    if (stream)
        stream->setProfile(streamProfile);
    qDebug() << "Stream configured:"
             << (streamProfile == 1 ? "Full HD (1080p @ 60 FPS)" : "Low (540p @ 30 FPS)");
}

void WifiServer::setStreamingEnabled(bool enable)
{
    if (enable && isClientConnected()) {
        if (streamTimer->isActive())
            return;
        streamTimer->start(intervalForProfile(streamProfile));
        if (frameSourceFactory) {
            if (std::unique_ptr<FrameSource> source = frameSourceFactory())
                stream = std::make_unique<ScreenStream>(std::move(source), clientLink.data(),
                                                        streamProfile);
        }
        qDebug() << "Screen streaming started at" << (streamProfile == 1 ? "60 FPS" : "30 FPS");
        return;
    }
    if (streamTimer->isActive()) {
        stopStream();
        qDebug() << "Screen streaming paused.";
    }
}

void WifiServer::stopStream()
{
    streamTimer->stop();
    stream.reset();
}

void WifiServer::setFrameSourceFactory(FrameSourceFactory factory)
{
    frameSourceFactory = std::move(factory);
}

quint16 WifiServer::serverPort() const
{
    return tcpServer->isListening() ? tcpServer->serverPort() : port;
}

quint16 WifiServer::discoveryPort() const
{
    return discovery->localPort();
}

PhoneLink *WifiServer::currentLink() const
{
    return clientLink;
}

void WifiServer::onNewConnection()
{
    QTcpSocket *newcomer = tcpServer->nextPendingConnection();
    if (!newcomer)
        return;
    // A flood of connections that never speak cannot grow without end, nor keep a phone out:
    // the one that has waited longest goes.
    if (arrivals.size() >= maxArrivals) {
        WifiPhoneLink *oldest = arrivals.front();
        silentWarning->warn(oldest->peer());
        oldest->drop();
    }
    auto *link = new WifiPhoneLink(newcomer, this, firstLineTimeoutMs);
    arrivals.push_back(link);
    connect(link, &PhoneLink::closed, this, [this, link] { onLinkClosed(link); });
    connect(link, &WifiPhoneLink::spoke, this, [this, link] { onSpoke(link); });
    connect(link, &WifiPhoneLink::refused, this,
            [this, link](WifiPhoneLink::Refusal what) { onRefused(link, what); });
}

void WifiServer::onSpoke(WifiPhoneLink *link)
{
    std::erase(arrivals, link);

    // A phone that comes back after its old connection was reset is often seen before the reset
    // is: look at the old connection first.
    if (isClientConnected())
        clientLink->catchUp();
    if (isClientConnected()) {
        if (!replacePolicy || !replacePolicy(clientLink, link)) {
            duplicateWarning->warn(link->peer());
            link->drop();
            return;
        }
        qDebug().noquote() << "Replacing the phone from" << clientLink->peer()
                           << "with the trusted phone from" << link->peer();
    }
    // The holder is let go of first, so whatever it held is released before the newcomer starts.
    if (WifiPhoneLink *old = clientLink)
        old->drop();

    clientLink = link;
    qDebug().noquote() << "Client connected from:" << link->peer();
    emit linkOpened(link);
}

void WifiServer::onLinkClosed(WifiPhoneLink *link)
{
    disconnect(link, nullptr, this, nullptr);
    link->dispose();
    std::erase(arrivals, link);
    if (clientLink != link)
        return;
    qDebug() << "Client disconnected.";
    clientLink = nullptr;
    stopStream();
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

void WifiServer::sendScreenFrame()
{
    if (stream)
        stream->tick();
}

bool WifiServer::isClientConnected() const
{
    return clientLink && clientLink->isConnected();
}
