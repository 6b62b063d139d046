#pragma once

#include "BrowserCredentials.h"
#include "FrameSource.h"
#include "LinkProvider.h"
#include "PairingGate.h"

#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class BrowserPhoneLink;
class PageConnection;
class QSslServer;

class QWebSocketServer;
class StreamDriver;
class ThrottledWarning;

// The browser's way in: an HTTPS port serving the web remote's page and, on the same origin,
// the WebSocket its commands and the screen's frames travel by. The browser pairs with the
// secret from the address's fragment (shown as a QR code), sent as its first message.
class BrowserServer : public LinkProvider
{
    Q_OBJECT

public:
    static constexpr int maxArrivals = 8;
    // Encrypted connections not yet past their request, held at once.
    static constexpr int maxPageConnections = 32;
    static constexpr int handshakeTimeoutMs = 10000;
    // TLS handshakes in progress at once; past that a new connection is closed at once.
    static constexpr int maxHandshakes = 64;
    // The most a browser's message may hold: a command line and its framing.
    static constexpr qint64 maxMessageBytes = 16384;

    // `credentialsDirectory` keeps the certificate, its key and the pairing secret.
    BrowserServer(quint16 port, QString credentialsDirectory, QObject *parent = nullptr);
    ~BrowserServer() override;

    bool startServer() override;
    void stopServer() override;
    void followAddresses() override;

    bool carriesStream() const override { return true; }
    void setStreamingEnabled(bool enable) override;
    void configureStream(int profile) override;
    void setFrameSourceFactory(FrameSourceFactory factory);

    // The port listened on (the real one when constructed with 0), else the configured one.
    quint16 serverPort() const;
    // The page's address, "https://192.168.1.20:8443/"; empty while the computer has no address
    // a phone can reach.
    QString pageAddress() const;
    // The page's address with the pairing secret in its fragment: what the QR code carries;
    // empty while there is no page address or no secret.
    QString pairingAddress() const;
    // The certificate's SHA-256 fingerprint as browsers show it; empty before the first start.
    QString fingerprint() const;
    // Makes a new pairing secret and lets every browser go: the old address no longer works.
    bool renewPairing(QString *error = nullptr);

protected:
    void arrivalCrowdedOut(PhoneLink *oldest) override;
    void disposeLink(PhoneLink *link) override;
    void holderLeft() override;

private:
    void useCredentials();
    // Where the page is offered: the hosts its requests may name, the address shown.
    void offerAt(const QList<QHostAddress> &addresses, const QHostAddress &shown);
    // What the window shows: the page's address, or that there is no network.
    QString addressText() const;
    void onEncrypted();
    void onUpgradeRequested(QSslSocket *socket);
    void onWebSocket();
    bool isOwnHost(const QByteArray &host) const;
    BrowserPhoneLink *holder() const;

    quint16 m_port;
    QString m_directory;
    std::optional<BrowserCredentials> m_credentials;
    QSslServer *m_server;
    QWebSocketServer *m_webSockets;
    StreamDriver *m_stream;
    PairingGate m_gate;
    std::vector<PageConnection *> m_pages;
    // Encrypted sockets handed to the WebSocket server, by peer, until it gives them back.
    std::vector<QPointer<QSslSocket>> m_upgrading;
    std::vector<QPointer<QSslSocket>> m_handshaking;
    QSet<QString> m_ownHosts;
    QHostAddress m_shownAddress;
    ThrottledWarning *m_wrongSecretWarning;
    ThrottledWarning *m_refusedWarning;
};
