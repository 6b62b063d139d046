#pragma once

#include "AttemptSlots.h"

#include <QSslConfiguration>
#include <QTcpServer>

class QSslSocket;

// The browser port's TCP side, where every connection runs its TLS handshake as bounded work:
// within a deadline, a few at a time from one address and a bounded number in all (a newcomer
// takes the place of the oldest), and each place given back however its handshake ends (done,
// failed, the peer gone, the deadline, pushed out). Connections are taken from the system a
// bounded number per turn of the event loop whatever the handshakes do, so a crowd of peers
// that never finish theirs cannot keep the port from taking another, nor keep the handshakes
// already under way from going on.
class TlsDoor : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int defaultHandshakeDeadlineMs = 5000;
    // A browser opens up to six connections to a page's origin at once.
    static constexpr int maxHandshakesPerAddress = 8;
    static constexpr int maxHandshakes = 64;
    // Connections taken from the system in one turn of the event loop.
    static constexpr int acceptsPerTurn = 64;
    // Connections the system holds until they are taken: a burst of strangers' beyond it would
    // have the system drop a browser's first packet, which its browser repeats only a second
    // later.
    static constexpr int listenBacklog = 1024;

    explicit TlsDoor(QObject *parent = nullptr,
                     int handshakeDeadlineMs = defaultHandshakeDeadlineMs);
    ~TlsDoor() override;

    // For the handshakes that start from now on.
    void setSslConfiguration(const QSslConfiguration &configuration);
    // Stops listening and lets every handshake in progress go.
    void shut();

signals:
    // `socket`'s handshake is done: it is the receiver's from here on (still this door's child).
    void encrypted(QSslSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void startHandshakes();
    void startHandshake(QSslSocket *socket);
    void onEncrypted(QSslSocket *socket);
    // Lets the handshake go, wherever it is.
    void giveUp(QSslSocket *socket);
    // Cuts the door's ties to the socket: its handshake's signals and deadline.
    void retire(QSslSocket *socket);

    int m_deadlineMs;
    QSslConfiguration m_configuration;
    AttemptSlots<QSslSocket *> m_handshakes;
    bool m_takingScheduled = false;
};
