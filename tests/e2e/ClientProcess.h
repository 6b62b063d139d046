#pragma once

#include <QObject>
#include <QProcess>
#include <QSize>
#include <QStringList>

// The built remote-client run as the phone, the way a user runs it. It collects what the tool
// prints (one event per line) and keeps count of the screen frames it reported.
class ClientProcess : public QObject
{
    Q_OBJECT

public:
    explicit ClientProcess(QString binary, QObject *parent = nullptr);
    ~ClientProcess() override;

    bool start(const QStringList &arguments);
    // A command line for the tool's standard input (it runs with --stdin).
    void send(const QString &line);
    // Hands what send() queued to the tool now, for a caller about to block on something else.
    bool flush(int timeoutMs = 5000);
    // Ends the tool's standard input; with --frames it then stops once enough frames came.
    void closeInput();
    // The end no phone announces: SIGKILL, the socket left for the kernel to close.
    void killHard();
    // SIGSTOP / SIGCONT: a phone whose app stops reading for a while.
    void setSuspended(bool suspended);

    bool waitForFinished(int timeoutMs);
    bool isRunning() const;
    qint64 pid() const;
    // The exit code after a normal exit, -1 otherwise.
    int exitCode() const;

    const QStringList &lines() const { return m_lines; }
    bool hasLine(const QString &line) const { return m_lines.contains(line); }
    qsizetype indexOf(const QString &line) const { return m_lines.indexOf(line); }
    // Frames reported so far, with the dimensions they decoded to (empty when they did not).
    int frames() const { return int(m_frameSizes.size()); }
    const QList<QSize> &frameSizes() const { return m_frameSizes; }
    // JPEG bytes of all frames reported so far.
    qint64 frameBytes() const { return m_frameBytes; }
    // Frames that did not decode, and "error:" lines (protocol errors among them).
    int badFrames() const { return m_badFrames; }
    QStringList errors() const;
    QString transcript() const { return m_lines.join(QLatin1Char('\n')); }

signals:
    void lineRead(const QString &line);

private:
    void readOutput();
    void takeLine(const QString &line);

    QString m_binary;
    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    QList<QSize> m_frameSizes;
    int m_badFrames = 0;
    qint64 m_frameBytes = 0;
};
