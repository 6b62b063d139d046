#include "PageConnection.h"

#include "WebPage.h"

#include <QSslSocket>

PageConnection::PageConnection(QSslSocket *socket, HostCheck isOwnHost, UploadSink uploads,
                               QObject *parent)
    : QObject(parent), m_socket(socket), m_isOwnHost(std::move(isOwnHost)),
      m_uploads(std::move(uploads))
{
    // Undecided bytes are bounded by one head and the largest body taken; the kernel keeps the
    // rest.
    m_socket->setReadBufferSize(HttpRequestHead::maxBytes + LinkRequest::maxUpBody);
    connect(m_socket, &QSslSocket::readyRead, this, &PageConnection::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &PageConnection::end);
    m_headTimer.setSingleShot(true);
    m_headTimer.callOnTimeout(this, [this] {
        if (m_socket)
            m_socket->abort();
        end();
    });
    m_headTimer.start(headTimeoutMs);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &PageConnection::onReadyRead, Qt::QueuedConnection);
}

PageConnection::~PageConnection()
{
    if (m_socket && !m_done) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void PageConnection::onReadyRead()
{
    while (m_socket && !m_done) {
        HttpRequestHead head;
        // Peeked, not read: a WebSocket handshake is handed on with its bytes in place.
        const QByteArray bytes = m_socket->peek(HttpRequestHead::maxBytes + 1);
        switch (HttpRequestHead::parse(bytes, head)) {
        case HttpRequestHead::Result::Incomplete:
            return;
        case HttpRequestHead::Result::Invalid:
            fail(400, "Bad Request");
            return;
        case HttpRequestHead::Result::Complete:
            break;
        }
        if (!answer(head))
            return;
    }
}

bool PageConnection::answer(const HttpRequestHead &head)
{
    const QByteArray host = head.field("host");
    // A name that is not this PC's own address is another site's (DNS rebinding): nothing of
    // ours is served under it.
    if (!m_isOwnHost(host)) {
        fail(421, "Misdirected Request");
        return false;
    }
    if (const std::optional<LinkRequest::Kind> kind = LinkRequest::kindOf(head))
        return answerLink(head, *kind, host);
    // Requests here have no body; one that says otherwise is not a page's.
    if (!head.field("content-length").isEmpty() || !head.field("transfer-encoding").isEmpty()) {
        fail(400, "Bad Request");
        return false;
    }
    if (head.method != "GET") {
        fail(405, "Method Not Allowed");
        return false;
    }
    const QByteArray path = head.target.split('?').front();
    if (path == WebPage::linkPath) {
        const bool handshake = head.fieldHasToken("upgrade", "websocket") &&
                               head.fieldHasToken("connection", "upgrade") &&
                               head.field("sec-websocket-version") == "13" &&
                               !head.field("sec-websocket-key").isEmpty();
        // Only the page itself may open the link: a page from anywhere else is refused here,
        // whatever it would send next.
        if (!handshake || !LinkRequest::fromOwnPage(head, host)) {
            fail(403, "Forbidden");
            return false;
        }
        QSslSocket *socket = m_socket;
        handOver();
        emit upgradeRequested(socket);
        emit finished();
        return false;
    }
    m_socket->read(head.size);
    const std::optional<WebPage::File> file = WebPage::find(path);
    if (!file) {
        respond(404, "Not Found", "text/plain; charset=utf-8", "Not found\n", host);
    } else {
        respond(200, "OK", file->contentType, file->bytes, host);
    }
    if (++m_requests >= maxRequests) {
        m_socket->disconnectFromHost();
        return false;
    }
    m_headTimer.start(headTimeoutMs);
    return true;
}

bool PageConnection::answerLink(const HttpRequestHead &head, LinkRequest::Kind kind,
                                const QByteArray &host)
{
    qsizetype bodySize = 0;
    switch (LinkRequest::judge(head, kind, host, &bodySize)) {
    case 0:
        break;
    case 403:
        fail(403, "Forbidden");
        return false;
    case 405:
        fail(405, "Method Not Allowed");
        return false;
    case 411:
        fail(411, "Length Required");
        return false;
    case 413:
        fail(413, "Content Too Large");
        return false;
    default:
        fail(400, "Bad Request");
        return false;
    }
    // The body is bounded; until all of it is here, the head timer runs on.
    if (m_socket->bytesAvailable() < head.size + bodySize)
        return false;
    m_socket->read(head.size);
    const QByteArray body = m_socket->read(bodySize);
    if (kind == LinkRequest::Kind::Down) {
        QSslSocket *socket = m_socket;
        handOver();
        emit downRequested(socket, body, host);
        emit finished();
        return false;
    }
    const std::optional<LinkRequest::Upload> upload = LinkRequest::parseUpload(body);
    // The lines run before this returns, and may end anything, this connection included.
    const QPointer<PageConnection> self(this);
    const bool taken =
        upload && m_uploads && m_uploads(*upload, m_socket->peerAddress().toString());
    if (!self || !m_socket)
        return false;
    if (!taken) {
        // No such link, or no longer: the page takes it as the link's end.
        respond(404, "Not Found", "text/plain; charset=utf-8", "No such link\n", host);
        if (++m_requests >= maxRequests) {
            m_socket->disconnectFromHost();
            return false;
        }
    } else {
        // A live link's requests come many times a second: they do not use up the connection.
        respond(200, "OK", "text/plain; charset=utf-8", {}, host);
    }
    m_headTimer.start(headTimeoutMs);
    return true;
}

void PageConnection::handOver()
{
    m_done = true;
    m_headTimer.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket = nullptr;
}

void PageConnection::respond(int status, const QByteArray &reason, const QByteArray &type,
                             const QByteArray &body, const QByteArray &host)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: " + type + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += WebPage::securityHeaders(host);
    response += "\r\n";
    response += body;
    m_socket->write(response);
}

void PageConnection::fail(int status, const QByteArray &reason)
{
    if (!m_socket)
        return;
    respond(status, reason, "text/plain; charset=utf-8", reason + '\n');
    // Stops the loop in onReadyRead(). The disconnected signal stays connected, so end() still
    // runs and releases the socket once the connection has closed.
    m_done = true;
    m_headTimer.stop();
    disconnect(m_socket, &QSslSocket::readyRead, this, &PageConnection::onReadyRead);
    m_socket->disconnectFromHost();
}

void PageConnection::end()
{
    if (m_socket) {
        // Disconnected first, because abort() can emit disconnected and would call end() again
        // from inside itself.
        disconnect(m_socket, nullptr, this, nullptr);
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        // This may run inside one of the socket's own signals, so the socket cannot be deleted on
        // the spot.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_done = true;
    m_headTimer.stop();
    emit finished();
}
