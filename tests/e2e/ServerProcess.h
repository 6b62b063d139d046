#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The built server run the way a user or a service manager runs it, by default in an X11
// session on the current DISPLAY with the xcb platform (whatever session the test itself runs
// in). It gets a private TMPDIR, so its single-instance segment never meets another copy's,
// and a private configuration folder, unless it is told to share another one's. Its log is
// kept and echoed to stderr.
class ServerProcess : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 tcpPort = Protocol::defaultCommandPort;
    static constexpr quint16 discoveryPort = Protocol::defaultDiscoveryPort;

    explicit ServerProcess(QString binary, QObject *parent = nullptr);
    // A second copy as the same user: the same TMPDIR and configuration as `first`.
    ServerProcess(QString binary, const ServerProcess &first, QObject *parent = nullptr);
    ~ServerProcess() override;

    // The server's ports are fixed, so nothing else may hold them while it runs: waits until
    // both can be bound here.
    static bool waitForFreePorts(int timeoutMs);

    // Keeps the log to itself instead of echoing it; log() still returns it.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    // A variable of the server's environment, set after the defaults (an empty value removes
    // it); for a run in another kind of session.
    void setEnvironment(const QString &name, const QString &value) { m_overrides[name] = value; }
    bool start(const QStringList &arguments = {QStringLiteral("--minimized")});
    // Waits until the discovery responder answers on loopback; by then the command server
    // listens too, as both start before the event loop runs.
    bool waitUntilAnswering(int timeoutMs);
    bool isRunning() const;
    qint64 pid() const;
    // Everything the server wrote to stderr so far.
    QByteArray log();
    // Ends it with SIGTERM, as a service manager does; true when it then exits by itself with
    // code 0 within the time given.
    bool terminate(int timeoutMs = 15000);
    // Ends it with SIGKILL, as a crash would, and waits for it to be gone.
    void kill();
    // Waits for it to end by itself; true when it exited normally with code 0.
    bool waitForCleanExit(int timeoutMs = 10000);
    // "exit code N" or "crashed", for failure messages.
    QString exitDescription() const;
    // The folder that stands for the user's home: TMPDIR, configuration and runtime folders.
    QString home() const { return m_homePath; }

private:
    void readLog();

    QString m_binary;
    QTemporaryDir m_home;
    QString m_homePath;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
    bool m_quiet = false;
    QMap<QString, QString> m_overrides;
};
