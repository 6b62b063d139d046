#include "BrowserServer.h"

#include "BrowserPhoneLink.h"
#include "HttpsPhoneLink.h"
#include "LinkRecords.h"
#include "PageConnection.h"
#include "PairingCheck.h"
#include "PhoneAddress.h"
#include "StreamDriver.h"
#include "ThrottledWarning.h"
#include "TlsDoor.h"
#include "TlsIdentity.h"
#include "WebPage.h"

#include <QDebug>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace {

constexpr int farewellWaitMs = 200;

// The addresses the certificate must name. An IPv6 link-local address is left out: no browser
// opens one (a page's address cannot carry its scope), and each new link has a new one, which
// would make the certificate, and the browser's warning, come anew at every change.
QStringList certifiedAddresses(const QList<QHostAddress> &addresses)
{
    QStringList texts;
    for (const QHostAddress &ip : addresses) {
        if (ip.protocol() == QAbstractSocket::IPv6Protocol && ip.isLinkLocal())
            continue;
        texts << ip.toString();
    }
    return texts;
}

QString hostText(const QHostAddress &ip)
{
    return ip.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(ip.toString())
               : ip.toString();
}

} // namespace

BrowserServer::BrowserServer(quint16 port, QString credentialsDirectory, QObject *parent)
    : LinkProvider(PhoneLink::Kind::Browser, maxArrivals, QStringLiteral("Browser connected from:"),
                   parent),
      m_port(port), m_directory(std::move(credentialsDirectory)), m_server(new TlsDoor(this)),
      m_webSockets(new QWebSocketServer(QStringLiteral("Kelvo Remote Server"),
                                        QWebSocketServer::NonSecureMode, this)),
      m_stream(new StreamDriver(this)),
      m_gate([this] { return m_credentials ? m_credentials->secret() : QByteArray(); }),
      m_pages(maxPageConnectionsPerAddress, maxPageConnections),
      m_arrivingLinks(maxArrivalsPerAddress, maxArrivals),
      m_wrongSecretWarning(new ThrottledWarning(
          QStringLiteral("Refusing a browser with a wrong pairing secret from:"), 1000, this)),
      m_refusedWarning(new ThrottledWarning(
          QStringLiteral("Closing a browser link that did not speak as a phone from:"), 1000,
          this)),
      m_backlogWarning(new ThrottledWarning(
          QStringLiteral("Closing a browser link that does not read what it is sent from:"), 1000,
          this)),
      m_pingIntervalMs(BrowserPhoneLink::defaultPingIntervalMs),
      m_silenceLimitMs(BrowserPhoneLink::defaultSilenceLimitMs)
{
    connect(m_server, &TlsDoor::encrypted, this, &BrowserServer::onEncrypted);
    // The handshake's Origin was checked before it got here; this is the second look.
    connect(m_webSockets, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *authenticator) {
                const QString origin = authenticator->origin();
                authenticator->setAllowed(origin.startsWith(QLatin1String("https://")) &&
                                          isOwnHost(origin.mid(8).toUtf8()));
            });
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &BrowserServer::onWebSocket);
}

BrowserServer::~BrowserServer()
{
    disconnect(m_server, nullptr, this, nullptr);
    disconnect(m_webSockets, nullptr, this, nullptr);
    delete m_stream;
    m_stream = nullptr;
    if (auto *link = static_cast<PageLink *>(takeHolder())) {
        link->closeWithFarewell(farewellWaitMs);
        delete link;
    }
    for (PageConnection *page : m_pages.takeAll())
        delete page;
}

bool BrowserServer::startServer()
{
    if (m_server->isListening()) {
        emit addressShown(addressText());
        return true;
    }
    const std::vector<InterfaceAddresses> interfaces = PhoneAddress::readInterfaces();
    const QList<QHostAddress> addresses = PhoneAddress::served(interfaces);
    QString error;
    m_credentials =
        BrowserCredentials::loadOrCreate(m_directory, certifiedAddresses(addresses), &error);
    if (!m_credentials) {
        qWarning().noquote() << "Browser control cannot start: no certificate:" << error;
        emit addressShown(QStringLiteral("failed: no certificate"));
        return false;
    }

    useCredentials();
    if (!m_server->listen(QHostAddress::Any, m_port)) {
        const QString reason = m_server->errorString();
        qWarning().noquote() << "Browser control failed to start on port:" << m_port << "-"
                             << reason;
        emit addressShown(QStringLiteral("failed on port %1: %2").arg(m_port).arg(reason));
        return false;
    }

    offerAt(addresses, PhoneAddress::choose(interfaces));
    qDebug().noquote() << "Browser control listening on" << addressText()
                       << "certificate SHA-256:" << m_credentials->fingerprint();
    emit addressShown(addressText());
    return true;
}

void BrowserServer::useCredentials()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_credentials->certificate());
    tls.setPrivateKey(m_credentials->privateKey());
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(tls);
}

void BrowserServer::offerAt(const QList<QHostAddress> &addresses, const QHostAddress &shown)
{
    m_ownHosts.clear();
    const QString port = QString::number(m_server->serverPort());
    for (const QHostAddress &ip : addresses)
        m_ownHosts.insert(hostText(ip) + QLatin1Char(':') + port);
    m_ownHosts.insert(QStringLiteral("localhost:") + port);
    m_shownAddress = shown;
}

QString BrowserServer::addressText() const
{
    return m_shownAddress.isNull() ? PhoneAddress::noneText : pageAddress();
}

// The port listens on every address, so the page goes on being served; what follows the change
// is where it is shown at, which hosts its requests may name, and the certificate, which a
// browser takes only for an address it names. A certificate made anew is one the browser has
// not accepted yet (it warns once more; the fingerprint shown changes with it); connections
// already open keep the one they were made with.
void BrowserServer::followAddresses()
{
    if (!m_server->isListening() || !m_credentials)
        return;
    const std::vector<InterfaceAddresses> interfaces = PhoneAddress::readInterfaces();
    const QList<QHostAddress> addresses = PhoneAddress::served(interfaces);
    if (PageLink *link = holder();
        link && !PhoneAddress::isServed(link->localAddress(), addresses)) {
        qDebug().noquote() << "Letting the browser go: the address it reached this PC at is gone:"
                           << link->localAddress().toString();
        link->drop();
    }
    const QStringList texts = certifiedAddresses(addresses);
    if (!TlsIdentity::namesAddresses(m_credentials->certificate(), texts)) {
        QString error;
        std::optional<BrowserCredentials> renewed =
            BrowserCredentials::loadOrCreate(m_directory, texts, &error);
        if (renewed) {
            m_credentials = std::move(renewed);
            useCredentials();
            qDebug().noquote() << "Browser certificate SHA-256 now:"
                               << m_credentials->fingerprint();
        } else {
            qWarning().noquote() << "Browser certificate kept, although it does not name every "
                                    "address:"
                                 << error;
        }
    }
    const QString before = addressText();
    offerAt(addresses, PhoneAddress::choose(interfaces));
    if (addressText() != before)
        qDebug().noquote() << "Browser control now reached at" << addressText();
    emit addressShown(addressText());
}

void BrowserServer::stopServer()
{
    m_stream->stop();
    dropArrivals();
    if (auto *link = holder())
        link->closeWithFarewell();
    for (PageConnection *page : m_pages.takeAll())
        delete page;
    m_server->shut();
}

void BrowserServer::setStreamingEnabled(bool enable)
{
    if (enable && holder() && holder()->isConnected()) {
        m_stream->start(holder());
        return;
    }
    m_stream->stop();
}

void BrowserServer::configureStream(int profile)
{
    m_stream->configure(profile);
}

void BrowserServer::setFrameSourceFactory(FrameSourceFactory factory)
{
    m_stream->setFrameSourceFactory(std::move(factory));
}

quint16 BrowserServer::serverPort() const
{
    return m_server->isListening() ? m_server->serverPort() : m_port;
}

QString BrowserServer::pageAddress() const
{
    if (m_shownAddress.isNull())
        return {};
    return QStringLiteral("https://%1:%2/").arg(hostText(m_shownAddress)).arg(serverPort());
}

QString BrowserServer::pairingAddress() const
{
    if (!m_credentials || m_shownAddress.isNull())
        return {};
    return pageAddress() + QLatin1Char('#') + QString::fromLatin1(m_credentials->secret());
}

QString BrowserServer::fingerprint() const
{
    return m_credentials ? m_credentials->fingerprint() : QString();
}

void BrowserServer::setLifeCheck(int pingIntervalMs, int silenceLimitMs)
{
    m_pingIntervalMs = pingIntervalMs;
    m_silenceLimitMs = silenceLimitMs;
}

bool BrowserServer::renewPairing(QString *error)
{
    if (!m_credentials) {
        QString reason;
        m_credentials =
            BrowserCredentials::loadOrCreate(m_directory, {QStringLiteral("127.0.0.1")}, &reason);
        if (!m_credentials) {
            if (error)
                *error = reason;
            return false;
        }
    }
    const bool stored = m_credentials->renewSecret(error);
    dropArrivals(PhoneLink::Ending::Renewed);
    if (PhoneLink *link = currentLink())
        link->dropFor(PhoneLink::Ending::Renewed);
    qDebug() << "Browser pairing renewed: earlier browser links no longer work.";
    return stored;
}

void BrowserServer::onEncrypted(QSslSocket *socket)
{
    const QString address = AttemptSlots<PageConnection *>::addressOf(socket->peerAddress());
    auto *page = new PageConnection(
        socket, [this](const QByteArray &host) { return isOwnHost(host); },
        [this](const LinkRequest::Upload &upload, const QString &peer) {
            return takeUpload(upload, peer);
        },
        this);
    if (const auto displaced = m_pages.take(page, address))
        delete *displaced;
    connect(page, &PageConnection::upgradeRequested, this, &BrowserServer::onUpgradeRequested);
    connect(page, &PageConnection::downRequested, this, &BrowserServer::onDownRequested);
    connect(page, &PageConnection::finished, this, [this, page] {
        m_pages.release(page);
        page->deleteLater();
    });
}

void BrowserServer::onUpgradeRequested(QSslSocket *socket)
{
    std::erase_if(m_upgrading, [](const QPointer<QSslSocket> &s) { return s.isNull(); });
    m_upgrading.push_back(socket);
    m_webSockets->handleConnection(socket);
}

void BrowserServer::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        // The encrypted connection under it, for the bytes still to be sent.
        QSslSocket *transport = nullptr;
        for (const QPointer<QSslSocket> &candidate : m_upgrading) {
            if (candidate && candidate->peerPort() == socket->peerPort() &&
                candidate->peerAddress() == socket->peerAddress())
                transport = candidate;
        }
        std::erase_if(m_upgrading, [transport](const QPointer<QSslSocket> &s) {
            return s.isNull() || s == transport;
        });
        socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
        auto *link = new BrowserPhoneLink(socket, transport, m_gate, this);
        link->setLifeCheck(m_pingIntervalMs, m_silenceLimitMs);
        addPageLink(link, socket->peerAddress());
    }
}

void BrowserServer::addPageLink(PageLink *link, const QHostAddress &from)
{
    // One address's links that have proven nothing yet cannot crowd out another's.
    const auto displaced = m_arrivingLinks.take(link, AttemptSlots<PageLink *>::addressOf(from));
    connect(link, &PhoneLink::spoke, this, [this, link] { m_arrivingLinks.release(link); });
    connect(link, &PhoneLink::closed, this, [this, link] { m_arrivingLinks.release(link); });
    connect(link, &PageLink::refused, this, [this, link](PageLink::Refusal why) {
        if (why == PageLink::Refusal::WrongSecret || why == PageLink::Refusal::TooManyTries)
            m_wrongSecretWarning->warn(link->peer());
        else if (why == PageLink::Refusal::NotReading)
            m_backlogWarning->warn(link->peer());
        else
            m_refusedWarning->warn(link->peer());
    });
    addArrival(link);
    if (displaced) {
        m_refusedWarning->warn((*displaced)->peer());
        (*displaced)->drop();
    }
}

// The secret is judged as a WebSocket's first message is; only a browser that has it gets a
// link, and the others an answer that says why, after which nothing of theirs is kept.
void BrowserServer::onDownRequested(QSslSocket *socket, const QByteArray &secret,
                                    const QByteArray &host)
{
    const QString peer = socket->peerAddress().toString();
    socket->setParent(this);
    quint16 refusal = 0;
    switch (m_gate.check(peer, secret)) {
    case PairingGate::Verdict::Paired:
        break;
    case PairingGate::Verdict::Wrong:
        refusal = PageLink::wrongSecretCode;
        break;
    case PairingGate::Verdict::TooManyTries:
        refusal = PageLink::tooManyTriesCode;
        break;
    }
    if (refusal) {
        m_wrongSecretWarning->warn(peer);
        constexpr int closingBoundMs = 3000;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" +
                      WebPage::securityHeaders(host) + "Connection: close\r\n\r\n" +
                      LinkRecords::closeRecord(refusal, "refused"));
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(closingBoundMs, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    int fromPeer = 0;
    for (HttpsPhoneLink *other : m_httpsLinks)
        fromPeer += other->peer() == peer ? 1 : 0;
    if (fromPeer >= maxHttpsLinksPerAddress) {
        for (HttpsPhoneLink *other : std::vector(m_httpsLinks)) {
            if (other->peer() == peer) {
                m_refusedWarning->warn(peer);
                other->drop();
                break;
            }
        }
    }
    auto *link = new HttpsPhoneLink(socket, host, this);
    m_httpsLinks.push_back(link);
    connect(link, &PhoneLink::closed, this, [this, link] { std::erase(m_httpsLinks, link); });
    addPageLink(link, socket->peerAddress());
}

bool BrowserServer::takeUpload(const LinkRequest::Upload &upload, const QString &peer)
{
    // Every live session's name is compared whole, in constant time: which one matched, or how
    // far a guess went, does not show.
    HttpsPhoneLink *found = nullptr;
    for (HttpsPhoneLink *link : m_httpsLinks) {
        if (PairingCheck::secretsMatch(link->session(), upload.session))
            found = link;
    }
    if (!found || found->isClosed() || found->peer() != peer)
        return false;
    found->takeLines(upload.lines);
    return true;
}

bool BrowserServer::isOwnHost(const QByteArray &host) const
{
    return m_ownHosts.contains(QString::fromLatin1(host).toLower());
}

PageLink *BrowserServer::holder() const
{
    return static_cast<PageLink *>(currentLink());
}

void BrowserServer::arrivalCrowdedOut(PhoneLink *oldest)
{
    m_refusedWarning->warn(oldest->peer());
}

void BrowserServer::disposeLink(PhoneLink *link)
{
    static_cast<PageLink *>(link)->dispose();
}

void BrowserServer::holderLeft()
{
    m_stream->stop();
}
