#pragma once

#include "HttpRequestHead.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <functional>

// One encrypted connection to the page's port before it is a WebSocket: answers requests for
// the page's own files, and hands a WebSocket handshake for the link on, untouched, once its
// Host and Origin are the page's own. Anything else gets an error status and the connection ends.
class PageConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int headTimeoutMs = 10000;
    static constexpr int maxRequests = 32;

    // Which Host values are this server's own ("192.168.1.20:8443", "localhost:8443").
    using HostCheck = std::function<bool(const QByteArray &host)>;

    PageConnection(QSslSocket *socket, HostCheck isOwnHost, QObject *parent = nullptr);
    ~PageConnection() override;

signals:
    // A WebSocket handshake for "/link" from the page's own origin; its bytes are still unread.
    // The connection is no longer this object's.
    void upgradeRequested(QSslSocket *socket);
    // The connection ended or was refused; this object is to be deleted.
    void finished();

private:
    void onReadyRead();
    void answer(const HttpRequestHead &head);
    void respond(int status, const QByteArray &reason, const QByteArray &type,
                 const QByteArray &body, const QByteArray &host = {});
    void fail(int status, const QByteArray &reason);
    void end();

    QPointer<QSslSocket> m_socket;
    HostCheck m_isOwnHost;
    QTimer m_headTimer;
    int m_requests = 0;
    bool m_done = false;
};
