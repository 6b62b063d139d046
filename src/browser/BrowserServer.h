#pragma once

#include "AttemptSlots.h"
#include "BrowserCredentials.h"
#include "FrameSource.h"
#include "LinkProvider.h"
#include "LinkRequest.h"
#include "PairingGate.h"

#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class HttpsPhoneLink;
class PageConnection;
class PageLink;
class TlsDoor;

class QWebSocketServer;
class StreamDriver;
class ThrottledWarning;

// The browser's way in: an HTTPS port serving the web remote's page and, on the same origin,
// the WebSocket its commands and the screen's frames travel by, or, for a browser whose
// WebSocket cannot open, the same link over plain HTTPS requests. The browser pairs with the
// secret from the address's fragment (shown as a QR code), sent as its first message.
class BrowserServer : public LinkProvider
{
    Q_OBJECT

public:
    // Links not yet past their secret and first command, held at once and from one address.
    static constexpr int maxArrivals = 16;
    static constexpr int maxArrivalsPerAddress = 4;
    // Encrypted connections not yet past their request, held at once and from one address (a
    // browser opens up to six to a page's origin).
    static constexpr int maxPageConnections = 32;
    static constexpr int maxPageConnectionsPerAddress = 8;
    // The most a browser's message may hold: a command line and its framing.
    static constexpr qint64 maxMessageBytes = 16384;
    // Links by HTTPS requests one address may hold at once; past that its oldest goes.
    static constexpr int maxHttpsLinksPerAddress = 4;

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
    // For tests: how often a quiet link is pinged and how long one that brings nothing stays
    // (BrowserPhoneLink's defaults unless set), for links that open from now on.
    void setLifeCheck(int pingIntervalMs, int silenceLimitMs);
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
    void onEncrypted(QSslSocket *socket);
    void onUpgradeRequested(QSslSocket *socket);
    void onWebSocket();
    void onDownRequested(QSslSocket *socket, const QByteArray &secret, const QByteArray &host);
    bool takeUpload(const LinkRequest::Upload &upload, const QString &peer);
    void addPageLink(PageLink *link, const QHostAddress &from);
    bool isOwnHost(const QByteArray &host) const;
    PageLink *holder() const;

    quint16 m_port;
    QString m_directory;
    std::optional<BrowserCredentials> m_credentials;
    TlsDoor *m_server;
    QWebSocketServer *m_webSockets;
    StreamDriver *m_stream;
    PairingGate m_gate;
    AttemptSlots<PageConnection *> m_pages;
    // Encrypted sockets handed to the WebSocket server, by peer, until it gives them back.
    std::vector<QPointer<QSslSocket>> m_upgrading;
    // Links by HTTPS requests not yet closed, oldest first.
    std::vector<HttpsPhoneLink *> m_httpsLinks;
    AttemptSlots<PageLink *> m_arrivingLinks;
    QSet<QString> m_ownHosts;
    QHostAddress m_shownAddress;
    ThrottledWarning *m_wrongSecretWarning;
    ThrottledWarning *m_refusedWarning;
    ThrottledWarning *m_backlogWarning;
    int m_pingIntervalMs;
    int m_silenceLimitMs;
};
