#pragma once

#include <QByteArray>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// Writes bytes into a pipe without blocking the thread, however slowly the reader on the other
// end takes them (a selection served through the desktop portal): what does not fit the pipe
// waits for room, at most `timeoutMs` in all. The pipe is closed when done, which tells the
// reader that the text is whole.
class PipeFill : public QObject
{
    Q_OBJECT

public:
    explicit PipeFill(QObject *parent = nullptr);
    ~PipeFill() override;

    // Writes `bytes` into `pipe` (a duplicate of it; the caller keeps its own).
    void start(const QDBusUnixFileDescriptor &pipe, QByteArray bytes, int timeoutMs);

signals:
    // `complete` is false when the reader went away, or the timeout came first.
    void finished(bool complete);

private:
    void writeSome();
    void end(bool complete);

    int m_fd = -1;
    QByteArray m_bytes;
    qsizetype m_written = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timeout;
};
