#pragma once

#include "HttpRequestHead.h"
#include "LinkRequest.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <functional>

// One encrypted connection to the page's port before it is a WebSocket: answers requests for
// the page's own files, and hands a WebSocket handshake for the link on, untouched, once its
// Host and Origin (and Sec-Fetch-Site, where the browser sends it) are the page's own. The link's
// HTTPS requests are judged the same way: one down is handed on with its body (the secret), and
// each one up is given to the link it names and answered here. Anything else gets an error status
// and the connection ends.
class PageConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int headTimeoutMs = 10000;
    static constexpr int maxRequests = 32;

    // Which Host values are this server's own ("192.168.1.20:8443", "localhost:8443").
    using HostCheck = std::function<bool(const QByteArray &host)>;
    // Takes a request up for the link of that session from that peer; false when there is no
    // such link.
    using UploadSink = std::function<bool(const LinkRequest::Upload &upload, const QString &peer)>;

    PageConnection(QSslSocket *socket, HostCheck isOwnHost, UploadSink uploads = {},
                   QObject *parent = nullptr);
    ~PageConnection() override;

signals:
    // A WebSocket handshake for "/link" from the page's own origin; its bytes are still unread.
    // The connection is no longer this object's.
    void upgradeRequested(QSslSocket *socket);
    // A request down for the link from the page's own origin, read whole: `body` is the secret
    // it offers. The connection is no longer this object's.
    void downRequested(QSslSocket *socket, const QByteArray &body, const QByteArray &host);
    // The connection ended or was refused; this object is to be deleted.
    void finished();

private:
    void onReadyRead();
    // False while the request's body has not all come.
    bool answer(const HttpRequestHead &head);
    bool answerLink(const HttpRequestHead &head, LinkRequest::Kind kind, const QByteArray &host);
    void handOver();
    void respond(int status, const QByteArray &reason, const QByteArray &type,
                 const QByteArray &body, const QByteArray &host = {});
    void fail(int status, const QByteArray &reason);
    void end();

    QPointer<QSslSocket> m_socket;
    HostCheck m_isOwnHost;
    UploadSink m_uploads;
    QTimer m_headTimer;
    int m_requests = 0;
    bool m_done = false;
};
