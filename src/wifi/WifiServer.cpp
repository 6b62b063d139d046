#include "WifiServer.h"

#include "DiscoveryResponder.h"
#include "KeepAlive.h"
#include "Protocol.h"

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

const QByteArray serverReadyLine = Protocol::line(Protocol::serverReady);
const QByteArray farewellLine = Protocol::line(Protocol::serverDisconnect);

int intervalForProfile(int profile)
{
    return profile == 1 ? highProfileIntervalMs : lowProfileIntervalMs;
}

} // namespace

WifiServer::WifiServer(quint16 port, QObject *parent, quint16 discoveryPort)
    : QObject(parent), tcpServer(new QTcpServer(this)), port(port)
{
    connect(tcpServer, &QTcpServer::newConnection, this, &WifiServer::onNewConnection);

    discovery = new DiscoveryResponder(
        discoveryPort, [this] { return serverPort(); }, this);

    streamTimer = new QTimer(this);
    streamTimer->setObjectName(QStringLiteral("streamTimer"));
    connect(streamTimer, &QTimer::timeout, this, &WifiServer::sendScreenFrame);

    connect(this, &WifiServer::clientDisconnected, this, [this] {
        if (streamTimer && streamTimer->isActive())
            streamTimer->stop();
    });
}

WifiServer::~WifiServer()
{
    disconnect();

    streamTimer->stop();
    disconnect(streamTimer, nullptr, this, nullptr);
    delete streamTimer;
    streamTimer = nullptr;

    if (clientSocket) {
        // Cut first: the socket reports its disconnection while being closed below, and this
        // object is half gone by then.
        disconnect(clientSocket, nullptr, this, nullptr);
        if (clientSocket->state() == QAbstractSocket::ConnectedState) {
            clientSocket->write(farewellLine);
            clientSocket->waitForBytesWritten(farewellWaitMs);
            clientSocket->disconnectFromHost();
        }
        clientSocket->close();
        delete clientSocket;
        clientSocket = nullptr;
    }

    disconnect(tcpServer, nullptr, this, nullptr);
    if (tcpServer->isListening())
        tcpServer->close();
    delete tcpServer;
    tcpServer = nullptr;

    readBuffer.clear();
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
    if (streamTimer->isActive())
        streamTimer->stop();

    if (clientSocket) {
        if (clientSocket->state() == QAbstractSocket::ConnectedState) {
            clientSocket->write(farewellLine);
            clientSocket->flush();
            // A peer that has gone is found by the flush, which reports the disconnection at
            // once and so releases the socket.
            if (clientSocket)
                clientSocket->disconnectFromHost();
        }
        // The disconnection may have been reported inside flush() or disconnectFromHost(),
        // which already released the socket. Its connections stay, so a close that completes
        // later is still reported through clientDisconnected.
        if (clientSocket)
            clientSocket->deleteLater();
        clientSocket = nullptr;
    }

    if (tcpServer->isListening())
        tcpServer->close();
    readBuffer.clear();
}

void WifiServer::sendMessage(const QString &message)
{
    if (!isClientConnected())
        return;
    QByteArray bytes = message.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    writeReply(bytes);
}

void WifiServer::disconnectClient()
{
    if (clientSocket)
        clientSocket->disconnectFromHost();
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
    qDebug() << "Stream configured:"
             << (streamProfile == 1 ? "Full HD (1080p @ 60 FPS)" : "Low (540p @ 30 FPS)");
}

void WifiServer::setStreamingEnabled(bool enable)
{
    if (enable && isClientConnected()) {
        if (streamTimer->isActive())
            return;
        streamTimer->start(intervalForProfile(streamProfile));
        qDebug() << "Screen streaming started at" << (streamProfile == 1 ? "60 FPS" : "30 FPS");
        return;
    }
    if (streamTimer->isActive()) {
        streamTimer->stop();
        qDebug() << "Screen streaming paused.";
    }
}

void WifiServer::setFrameSource(std::unique_ptr<FrameSource> source)
{
    frameSource = std::move(source);
}

quint16 WifiServer::serverPort() const
{
    return tcpServer->isListening() ? tcpServer->serverPort() : port;
}

quint16 WifiServer::discoveryPort() const
{
    return discovery->localPort();
}

void WifiServer::onNewConnection()
{
    QTcpSocket *newcomer = tcpServer->nextPendingConnection();
    if (!newcomer)
        return;

    if (isClientConnected()) {
        qWarning().noquote() << "Rejecting duplicate client connection from:"
                             << newcomer->peerAddress().toString();
        newcomer->disconnectFromHost();
        newcomer->deleteLater();
        return;
    }

    if (clientSocket) {
        // A socket still closing after disconnectClient(): its late signals must not act on
        // the client that replaces it.
        disconnect(clientSocket, nullptr, this, nullptr);
        clientSocket->deleteLater();
    }
    clientSocket = newcomer;
    readBuffer.clear();

    clientSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    clientSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    KeepAlive::shortenProbes(clientSocket->socketDescriptor());
    connect(clientSocket, &QTcpSocket::readyRead, this, &WifiServer::onReadyRead);
    connect(clientSocket, &QTcpSocket::disconnected, this, &WifiServer::onClientDisconnected);

    qDebug().noquote() << "Client connected from:" << clientSocket->peerAddress().toString();
    emit clientConnected();
}

void WifiServer::onReadyRead()
{
    if (!clientSocket)
        return;
    readBuffer.append(clientSocket->readAll());

    // A receiver may drop the client while a line is handled; whatever that client sent after
    // the line is not passed on. Either clientSocket goes null and readBuffer is cleared, or the
    // socket is left closing with queued output.
    while (isClientConnected()) {
        const std::optional<QByteArray> line = readBuffer.nextLine();
        if (!line)
            break;
        const QString message = QString::fromUtf8(*line);
        if (message == QLatin1String(Protocol::clientHello)) {
            if (clientSocket->bytesToWrite() <= replyBacklogLimit) {
                clientSocket->write(serverReadyLine);
                clientSocket->flush();
                qDebug() << "Handshake completed with client.";
            }
            continue;
        }
        emit messageReceived(message);
    }
}

void WifiServer::onClientDisconnected()
{
    // A socket released earlier (by stopServer) may report its close after a new client came.
    if (clientSocket && sender() != clientSocket)
        return;

    qDebug() << "Client disconnected.";
    if (streamTimer->isActive())
        streamTimer->stop();
    if (clientSocket) {
        clientSocket->deleteLater();
        clientSocket = nullptr;
    }
    readBuffer.clear();
    emit clientDisconnected();
}

void WifiServer::sendScreenFrame()
{
    if (!frameSource || !isClientConnected() || clientSocket->bytesToWrite() > streamBacklogLimit)
        return;
    const QByteArray frame = frameSource->nextFrame(streamProfile);
    if (frame.isEmpty() || !clientSocket)
        return;
    clientSocket->write(frame);
}

bool WifiServer::isClientConnected() const
{
    return clientSocket && clientSocket->state() == QAbstractSocket::ConnectedState;
}

void WifiServer::writeReply(const QByteArray &line)
{
    if (clientSocket->bytesToWrite() > replyBacklogLimit)
        return;
    clientSocket->write(line);
}
