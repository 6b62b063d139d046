#pragma once

#include "BluetoothLink.h"
#include "BluetoothListener.h"
#include "BluetoothStack.h"

#include <QHostAddress>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// The Bluetooth server's stack realised on loopback TCP, so that everything but the radio runs on
// real sockets in tests.
class TcpBluetoothLink : public BluetoothLink
{
    Q_OBJECT

public:
    explicit TcpBluetoothLink(QTcpSocket *socket, QObject *parent = nullptr);

    QIODevice *device() const override;
    QString peerAddress() const override;
    void disconnectFromService() override;
    bool waitForBytesWritten(int msecs) override;

private:
    QTcpSocket *socket;
};

struct TcpBluetoothState;

class TcpBluetoothListener : public BluetoothListener
{
    Q_OBJECT

public:
    TcpBluetoothListener(TcpBluetoothState &state, QObject *parent = nullptr);

    bool listen() override;
    quint16 serverPort() const override;
    QString errorName() const override;
    BluetoothLink *nextPendingLink() override;
    void close() override;
    void unregisterService() override;

    // The link most recently handed out, so a test can look at the server's side of it.
    QPointer<TcpBluetoothLink> lastLink;

private:
    TcpBluetoothState &state;
    QTcpServer *server;
};

// What the fake stack was asked to do; outlives the server so tests can look at it afterwards.
struct TcpBluetoothState
{
    std::optional<QString> adapter = QStringLiteral("00:1A:7D:DA:71:13");
    quint16 port = 0; // 0 lets the system choose
    int discoverableRequests = 0;
    bool recordPublished = false;
    QPointer<TcpBluetoothListener> listener;
};

class TcpBluetoothStack : public BluetoothStack
{
public:
    explicit TcpBluetoothStack(TcpBluetoothState &state) : state(state) {}

    std::optional<QString> adapterAddress() override { return state.adapter; }
    void makeDiscoverable() override { ++state.discoverableRequests; }
    BluetoothListener *createListener(QObject *parent) override;

private:
    TcpBluetoothState &state;
};
