#include "TlsDoor.h"

#include <QSslSocket>
#include <QTimer>

TlsDoor::TlsDoor(QObject *parent, int handshakeDeadlineMs)
    : QTcpServer(parent), m_deadlineMs(handshakeDeadlineMs),
      m_handshakes(maxHandshakesPerAddress, maxHandshakes)
{
    // The toolkit takes connections from the system for as long as it finds more, so a peer that
    // connects as fast as it is let go could keep everything else waiting. It stops at a full
    // queue instead: the queue is emptied on the next turn of the event loop, after what else is
    // waiting, and taking from it lets the toolkit go on.
    setMaxPendingConnections(acceptsPerTurn);
    setListenBacklogSize(listenBacklog);
    connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
        if (m_takingScheduled)
            return;
        m_takingScheduled = true;
        QMetaObject::invokeMethod(this, &TlsDoor::startHandshakes, Qt::QueuedConnection);
    });
}

TlsDoor::~TlsDoor()
{
    shut();
}

void TlsDoor::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_configuration = configuration;
}

void TlsDoor::shut()
{
    close();
    for (QSslSocket *socket : m_handshakes.takeAll())
        giveUp(socket);
}

void TlsDoor::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The handshake's flights and the answer to the first request are small writes that must not
    // wait for the peer's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    addPendingConnection(socket);
}

void TlsDoor::startHandshakes()
{
    m_takingScheduled = false;
    while (QTcpSocket *next = nextPendingConnection())
        startHandshake(static_cast<QSslSocket *>(next));
}

void TlsDoor::startHandshake(QSslSocket *socket)
{
    socket->setSslConfiguration(m_configuration);
    if (const auto displaced =
            m_handshakes.take(socket, AttemptSlots<QSslSocket *>::addressOf(socket->peerAddress())))
        giveUp(*displaced);

    auto *deadline = new QTimer(socket);
    deadline->setObjectName(QStringLiteral("handshakeDeadline"));
    deadline->setSingleShot(true);
    deadline->callOnTimeout(this, [this, socket] { giveUp(socket); });
    deadline->start(m_deadlineMs);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { onEncrypted(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { giveUp(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { giveUp(socket); });
    socket->startServerEncryption();
}

void TlsDoor::onEncrypted(QSslSocket *socket)
{
    if (!m_handshakes.release(socket))
        return;
    retire(socket);
    emit encrypted(socket);
}

void TlsDoor::giveUp(QSslSocket *socket)
{
    // It may have lost its place already, to a newer handshake from its address.
    m_handshakes.release(socket);
    retire(socket);
    socket->abort();
    socket->deleteLater();
}

void TlsDoor::retire(QSslSocket *socket)
{
    disconnect(socket, nullptr, this, nullptr);
    delete socket->findChild<QTimer *>(QStringLiteral("handshakeDeadline"),
                                       Qt::FindDirectChildrenOnly);
}
