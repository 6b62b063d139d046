/*
 * Carries a connection through its requests: onReadyRead() peeks at the buffered bytes and, once a
 * whole head is there, answer() serves a file, refuses through fail(), or gives the socket up to
 * whoever listens to upgradeRequested. m_socket and m_done together tell the read loop whether
 * there is still a connection to work on. One timer limits the wait for a head.
 */
#include "PageConnection.h"

#include "WebPage.h"

#include <QSslSocket>

PageConnection::PageConnection(QSslSocket *socket, HostCheck isOwnHost, QObject *parent)
    : QObject(parent), m_socket(socket), m_isOwnHost(std::move(isOwnHost))
{
    // Undecided bytes are bounded by one head; the kernel keeps the rest.
    m_socket->setReadBufferSize(2 * HttpRequestHead::maxBytes);
    connect(m_socket, &QSslSocket::readyRead, this, &PageConnection::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &PageConnection::end);
    m_headTimer.setSingleShot(true);
    m_headTimer.callOnTimeout(this, [this] {
        if (m_socket)
            m_socket->abort();
        end();
    });
    m_headTimer.start(headTimeoutMs);
    // Bytes that came before readyRead was connected may raise no further signal. The call is
    // queued so that the creator can connect to this object's signals first.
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
    // Several requests may lie in the buffer at once, so the loop goes on until a head is
    // incomplete or answer() has refused or given away the connection.
    while (m_socket && !m_done) {
        HttpRequestHead head;
        // Peeked, not read: a WebSocket handshake is handed on with its bytes in place.
        const QByteArray bytes = m_socket->peek(HttpRequestHead::maxBytes + 1);
        // The peek takes one byte more than a head may have, so a head without end comes back as
        // Invalid at 8193 bytes instead of waiting for more.
        switch (HttpRequestHead::parse(bytes, head)) {
        case HttpRequestHead::Result::Incomplete:
            return;
        case HttpRequestHead::Result::Invalid:
            fail(400, "Bad Request");
            return;
        case HttpRequestHead::Result::Complete:
            break;
        }
        answer(head);
    }
}

void PageConnection::answer(const HttpRequestHead &head)
{
    const QByteArray host = head.field("host");
    // A name that is not this PC's own address is another site's (DNS rebinding): nothing of
    // ours is served under it.
    if (!m_isOwnHost(host)) {
        fail(421, "Misdirected Request");
        return;
    }
    // Requests here have no body; one that says otherwise is not a page's.
    if (!head.field("content-length").isEmpty() || !head.field("transfer-encoding").isEmpty()) {
        fail(400, "Bad Request");
        return;
    }
    if (head.method != "GET") {
        fail(405, "Method Not Allowed");
        return;
    }
    const QByteArray path = head.target.split('?').front();
    if (path == WebPage::linkPath) {
        const bool handshake = head.fieldHasToken("upgrade", "websocket") &&
                               head.fieldHasToken("connection", "upgrade") &&
                               head.field("sec-websocket-version") == "13" &&
                               !head.field("sec-websocket-key").isEmpty();
        // Only the page itself may open the link: a page from anywhere else is refused here,
        // whatever it would send next.
        if (!handshake || head.field("origin") != "https://" + host) {
            fail(403, "Forbidden");
            return;
        }
        // The socket is let go completely before the signal: with the timer stopped, its signals
        // disconnected and m_socket null, neither end() nor the destructor can abort a connection
        // that now belongs to the receiver.
        m_done = true;
        m_headTimer.stop();
        disconnect(m_socket, nullptr, this, nullptr);
        QSslSocket *socket = m_socket;
        m_socket = nullptr;
        emit upgradeRequested(socket);
        emit finished();
        return;
    }
    // Only now is the head taken out of the buffer; left there, the loop would answer the same
    // request again.
    m_socket->read(head.size);
    const std::optional<WebPage::File> file = WebPage::find(path);
    if (!file) {
        respond(404, "Not Found", "text/plain; charset=utf-8", "Not found\n", host);
    } else {
        respond(200, "OK", file->contentType, file->bytes, host);
    }
    if (++m_requests >= maxRequests) {
        m_socket->disconnectFromHost();
        return;
    }
    m_headTimer.start(headTimeoutMs);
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
