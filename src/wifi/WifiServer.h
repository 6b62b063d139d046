#pragma once

#include "FrameSource.h"
#include "Protocol.h"
#include "WifiLineFramer.h"

#include <QObject>
#include <QString>

#include <memory>

class DiscoveryResponder;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The Wi-Fi side of the remote: a TCP command server holding one phone at a time, the UDP
// discovery responder, and the screen stream's timer. Received bytes are cut into command lines
// and handed on through messageReceived; "CLIENT_HELLO" is answered here.
class WifiServer : public QObject
{
    Q_OBJECT

public:
    // Unsent bytes above which a stream tick is skipped, so frames are dropped at the source
    // instead of piling up for a slow phone.
    static constexpr qint64 streamBacklogLimit = 1572864;
    // Unsent bytes above which reply lines are dropped: a peer that sends handshakes but never
    // reads would otherwise grow the send buffer without end. Well above a stream's worst case.
    static constexpr qint64 replyBacklogLimit = 4 * 1024 * 1024;

    explicit WifiServer(quint16 port = Protocol::defaultCommandPort, QObject *parent = nullptr,
                        quint16 discoveryPort = Protocol::defaultDiscoveryPort);
    ~WifiServer() override;

    bool startServer();
    void stopServer();
    void sendMessage(const QString &message);
    void disconnectClient();
    QString getLocalIPAddress() const;

    void configureStream(int profile);
    void setStreamingEnabled(bool enable);

    // Where stream ticks get their frames; without one the stream sends nothing.
    void setFrameSource(std::unique_ptr<FrameSource> source);

    // The port being listened on (the real one when constructed with 0), else the configured one.
    quint16 serverPort() const;
    // The UDP port the discovery responder is bound to, 0 when the bind failed.
    quint16 discoveryPort() const;

signals:
    void clientConnected();
    void clientDisconnected();
    void messageReceived(const QString &message);
    void displayIP(const QString &ipText);

private slots:
    void onNewConnection();
    void onReadyRead();
    void onClientDisconnected();
    void sendScreenFrame();

private:
    bool isClientConnected() const;
    void writeReply(const QByteArray &line);

    QTcpServer *tcpServer;
    QTcpSocket *clientSocket = nullptr;
    quint16 port;
    WifiLineFramer readBuffer;
    QTimer *streamTimer;
    int streamProfile = 1;
    DiscoveryResponder *discovery;
    std::unique_ptr<FrameSource> frameSource;
};
