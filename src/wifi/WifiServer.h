#pragma once

#include "FrameSource.h"
#include "LinkProvider.h"
#include "Protocol.h"
#include "ScreenStream.h"
#include "WifiPhoneLink.h"

#include <QString>

class DiscoveryResponder;
class QTcpServer;
class StreamDriver;
class ThrottledWarning;

// The Wi-Fi side of the remote: a TCP command server holding one phone at a time, the UDP
// discovery responder, and the screen stream to the phone.
class WifiServer : public LinkProvider
{
    Q_OBJECT

public:
    // Unsent bytes above which a stream tick is skipped, so frames are dropped at the source
    // instead of piling up for a slow phone.
    static constexpr qint64 streamBacklogLimit = ScreenStream::backlogLimit;
    // Connections that have not yet spoken, held at once; past that the oldest is let go.
    static constexpr int maxArrivals = 16;

    explicit WifiServer(quint16 port = Protocol::defaultCommandPort, QObject *parent = nullptr,
                        quint16 discoveryPort = Protocol::defaultDiscoveryPort);
    ~WifiServer() override;

    bool startServer() override;
    void stopServer() override;
    void followAddresses() override;
    // The address phones reach the server at, or PhoneAddress::noneText while there is none.
    QString getLocalIPAddress() const;
    // What the window shows: the address and port, or that there is no network.
    QString addressText() const;

    bool carriesStream() const override { return true; }
    void configureStream(int profile) override;
    void setStreamingEnabled(bool enable) override;

    // Makes the frame source of each stream, which runs on threads of the stream's own; without
    // one the stream sends nothing.
    void setFrameSourceFactory(FrameSourceFactory factory);

    // The port being listened on (the real one when constructed with 0), else the configured one.
    quint16 serverPort() const;
    // The UDP port the discovery responder is bound to, 0 when the bind failed.
    quint16 discoveryPort() const;
    // How long a new connection may stay without a complete line (10 s unless a test says so).
    void setFirstLineTimeout(int ms) { firstLineTimeoutMs = ms; }

signals:
    void displayIP(const QString &ipText);

protected:
    bool holderConnected(PhoneLink *holder) override;
    void arrivalCrowdedOut(PhoneLink *oldest) override;
    void disposeLink(PhoneLink *link) override;
    void holderLeft() override;

private slots:
    void onNewConnection();

private:
    void onRefused(WifiPhoneLink *link, WifiPhoneLink::Refusal what);
    WifiPhoneLink *holder() const;
    void announce(const QString &text);

    QTcpServer *tcpServer;
    quint16 port;
    QString shownAddress;
    DiscoveryResponder *discovery;
    StreamDriver *streamDriver;
    int firstLineTimeoutMs;
    // What peers can make the server say over and over is said once, then counted.
    ThrottledWarning *webRequestWarning;
    ThrottledWarning *notTextWarning;
    ThrottledWarning *unknownLineWarning;
    ThrottledWarning *silentWarning;
    ThrottledWarning *overlongWarning;
};
