#pragma once

#include "ClientOptions.h"
#include "DiscoveryProbe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class QIODevice;
class QTcpSocket;
class QTimer;
class RemoteSession;
class RfcommLink;
class StdinLineReader;

// Runs the client through its steps: optional discovery, connection, handshake, the command
// lines, then watching what the server sends until a stop condition. Everything it observes
// is printed as one line per event on standard output; the exit code says how it ended.
class ClientRunner : public QObject
{
    Q_OBJECT

public:
    enum ExitCode { Ok = 0, UsageError = 1, ConnectionFailed = 2, NothingDiscovered = 3 };

    explicit ClientRunner(ClientOptions options, QObject *parent = nullptr);
    void start();

    // Whether this build can reach a server over Bluetooth: not where the toolkit has no
    // Qt Bluetooth (the MinGW-w64 build for Windows).
    static bool bluetoothAvailable();

private:
    // One event per line on standard output.
    static void print(const QString &line);
    void startDiscovery();
    void finishDiscovery();
    void connectToServer();
    void connectOverBluetooth();
    void failConnectionAfterTimeout();
    // From here on the run is the same whatever carries the link.
    void onConnected(QIODevice *link, const QString &peer);
    void onLinkClosed();
    void afterHandshake();
    void sendNextCommand();
    void commandsDone();
    void onFrame(const QByteArray &jpeg);
    void printRate();
    void finish(int code);

    ClientOptions m_options;
    DiscoveryProbe *m_probe = nullptr;
    QList<DiscoveryProbe::Reply> m_discovered;
    bool m_discoveryDone = false;

    QTcpSocket *m_socket = nullptr;
    RfcommLink *m_rfcomm = nullptr;
    QIODevice *m_link = nullptr;
    RemoteSession *m_session = nullptr;
    StdinLineReader *m_stdin = nullptr;
    QTimer *m_handshakeTimer = nullptr;
    QTimer *m_sendTimer = nullptr;
    bool m_handshakeDone = false;
    bool m_stdinDone = true;
    bool m_commandsDone = false;
    bool m_finished = false;
    QStringList m_queue;

    QElapsedTimer m_clock;
    int m_frames = 0;
    qint64 m_frameBytes = 0;
    int m_framesAtLastRate = 0;
    qint64 m_bytesAtLastRate = 0;
};
