#pragma once

#include <QByteArray>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// Reads a pipe to its end without blocking the thread: what another program writes into a
// descriptor it was handed (a selection read through the desktop portal). At most `limit`
// bytes are kept and at most `timeoutMs` waited; past either the read stops, incomplete.
class PipeDrain : public QObject
{
    Q_OBJECT

public:
    explicit PipeDrain(QObject *parent = nullptr);
    ~PipeDrain() override;

    // Reads `pipe` (a duplicate of it; the caller keeps its own) until its writer closes it.
    // A read under way is abandoned.
    void start(const QDBusUnixFileDescriptor &pipe, qsizetype limit, int timeoutMs);
    void stop();

signals:
    // `complete` is false when the read stopped at the limit, the timeout or an error.
    void finished(const QByteArray &bytes, bool complete);

private:
    void readAvailable();
    void end(bool complete);

    int m_fd = -1;
    qsizetype m_limit = 0;
    QByteArray m_bytes;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timeout;
};
