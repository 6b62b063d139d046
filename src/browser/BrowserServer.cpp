#include "BrowserServer.h"

#include "BrowserPhoneLink.h"
#include "PageConnection.h"
#include "PhoneAddress.h"
#include "StreamDriver.h"
#include "ThrottledWarning.h"
#include "TlsIdentity.h"

#include <QDebug>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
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
      m_port(port), m_directory(std::move(credentialsDirectory)), m_server(new QSslServer(this)),
      m_webSockets(new QWebSocketServer(QStringLiteral("Kelvo Remote Server"),
                                        QWebSocketServer::NonSecureMode, this)),
      m_stream(new StreamDriver(this)),
      m_gate([this] { return m_credentials ? m_credentials->secret() : QByteArray(); }),
      m_wrongSecretWarning(new ThrottledWarning(
          QStringLiteral("Refusing a browser with a wrong pairing secret from:"), 1000, this)),
      m_refusedWarning(new ThrottledWarning(
          QStringLiteral("Closing a browser link that did not speak as a phone from:"), 1000, this))
{
    connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
        // Handshakes in progress are bounded, and a peer that opens the port and never
        // finishes its handshake does not stay.
        std::erase_if(m_handshaking, [](const QPointer<QSslSocket> &s) {
            return s.isNull() || s->isEncrypted() || s->state() != QAbstractSocket::ConnectedState;
        });
        if (static_cast<int>(m_handshaking.size()) >= maxHandshakes) {
            socket->abort();
            return;
        }
        m_handshaking.push_back(socket);
        QTimer::singleShot(handshakeTimeoutMs, socket, [socket] {
            if (!socket->isEncrypted())
                socket->abort();
        });
    });
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &BrowserServer::onEncrypted);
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
    if (auto *link = static_cast<BrowserPhoneLink *>(takeHolder())) {
        link->closeWithFarewell(farewellWaitMs);
        delete link;
    }
    for (PageConnection *page : m_pages)
        delete page;
    m_pages.clear();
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
    if (BrowserPhoneLink *link = holder();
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
    for (PageConnection *page : std::vector(m_pages))
        delete page;
    m_pages.clear();
    if (m_server->isListening())
        m_server->close();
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
    dropArrivals();
    if (PhoneLink *link = currentLink())
        link->drop();
    qDebug() << "Browser pairing renewed: earlier browser links no longer work.";
    return stored;
}

void BrowserServer::onEncrypted()
{
    while (QTcpSocket *next = m_server->nextPendingConnection()) {
        auto *socket = qobject_cast<QSslSocket *>(next);
        if (!socket) {
            next->abort();
            next->deleteLater();
            continue;
        }
        if (static_cast<int>(m_pages.size()) >= maxPageConnections) {
            PageConnection *oldest = m_pages.front();
            m_pages.erase(m_pages.begin());
            delete oldest;
        }
        auto *page = new PageConnection(
            socket, [this](const QByteArray &host) { return isOwnHost(host); }, this);
        m_pages.push_back(page);
        connect(page, &PageConnection::upgradeRequested, this, &BrowserServer::onUpgradeRequested);
        connect(page, &PageConnection::finished, this, [this, page] {
            std::erase(m_pages, page);
            page->deleteLater();
        });
    }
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
        connect(link, &BrowserPhoneLink::refused, this,
                [this, link](BrowserPhoneLink::Refusal why) {
                    if (why == BrowserPhoneLink::Refusal::WrongSecret ||
                        why == BrowserPhoneLink::Refusal::TooManyTries)
                        m_wrongSecretWarning->warn(link->peer());
                    else
                        m_refusedWarning->warn(link->peer());
                });
        addArrival(link);
    }
}

bool BrowserServer::isOwnHost(const QByteArray &host) const
{
    return m_ownHosts.contains(QString::fromLatin1(host).toLower());
}

BrowserPhoneLink *BrowserServer::holder() const
{
    return static_cast<BrowserPhoneLink *>(currentLink());
}

void BrowserServer::arrivalCrowdedOut(PhoneLink *oldest)
{
    m_refusedWarning->warn(oldest->peer());
}

void BrowserServer::disposeLink(PhoneLink *link)
{
    static_cast<BrowserPhoneLink *>(link)->dispose();
}

void BrowserServer::holderLeft()
{
    m_stream->stop();
}
