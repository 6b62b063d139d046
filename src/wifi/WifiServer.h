#pragma once

#include "FrameSource.h"
#include "Protocol.h"
#include "ScreenStream.h"
#include "WifiPhoneLink.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DiscoveryResponder;
class PhoneLink;
class QTcpServer;
class QTimer;
class ThrottledWarning;

// The Wi-Fi side of the remote: a TCP command server holding one phone at a time, the UDP
// discovery responder, and the screen stream to the phone. A connection becomes the phone only
// once its first line is a command; until then it holds no place and is handed to nobody. Each
// phone let in is handed out as a link (linkOpened); its command lines arrive there.
class WifiServer : public QObject
{
    Q_OBJECT

public:
    // Unsent bytes above which a stream tick is skipped, so frames are dropped at the source
    // instead of piling up for a slow phone.
    static constexpr qint64 streamBacklogLimit = ScreenStream::backlogLimit;
    // Connections that have not yet spoken, held at once; past that the oldest is let go.
    static constexpr int maxArrivals = 16;

    // Whether a phone that has just spoken may take the place of the one holding it; without
    // one, the holder always keeps it.
    using ReplacePolicy = std::function<bool(PhoneLink *holder, PhoneLink *newcomer)>;

    explicit WifiServer(quint16 port = Protocol::defaultCommandPort, QObject *parent = nullptr,
                        quint16 discoveryPort = Protocol::defaultDiscoveryPort);
    ~WifiServer() override;

    bool startServer();
    void stopServer();
    QString getLocalIPAddress() const;

    void configureStream(int profile);
    void setStreamingEnabled(bool enable);

    // Makes the frame source of each stream, which runs on threads of the stream's own; without
    // one the stream sends nothing.
    void setFrameSourceFactory(FrameSourceFactory factory);

    // The port being listened on (the real one when constructed with 0), else the configured one.
    quint16 serverPort() const;
    // The UDP port the discovery responder is bound to, 0 when the bind failed.
    quint16 discoveryPort() const;
    // The phone's link while one is connected.
    PhoneLink *currentLink() const;
    // How long a new connection may stay without a complete line (10 s unless a test says so).
    void setFirstLineTimeout(int ms) { firstLineTimeoutMs = ms; }
    void setReplacePolicy(ReplacePolicy policy) { replacePolicy = std::move(policy); }

signals:
    void linkOpened(PhoneLink *link);
    void displayIP(const QString &ipText);

private slots:
    void onNewConnection();
    void sendScreenFrame();

private:
    void onSpoke(WifiPhoneLink *link);
    void onLinkClosed(WifiPhoneLink *link);
    void onRefused(WifiPhoneLink *link, WifiPhoneLink::Refusal what);
    bool isClientConnected() const;
    void stopStream();

    QTcpServer *tcpServer;
    quint16 port;
    QTimer *streamTimer;
    int streamProfile = 1;
    DiscoveryResponder *discovery;
    FrameSourceFactory frameSourceFactory;
    std::unique_ptr<ScreenStream> stream;
    QPointer<WifiPhoneLink> clientLink;
    // Connections not yet known to be phones, oldest first.
    std::vector<WifiPhoneLink *> arrivals;
    ReplacePolicy replacePolicy;
    int firstLineTimeoutMs;
    // What peers can make the server say over and over is said once, then counted.
    ThrottledWarning *duplicateWarning;
    ThrottledWarning *webRequestWarning;
    ThrottledWarning *notTextWarning;
    ThrottledWarning *unknownLineWarning;
    ThrottledWarning *silentWarning;
    ThrottledWarning *overlongWarning;
};
