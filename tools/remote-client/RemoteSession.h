#pragma once

#include "FrameLineDemuxer.h"

#include <QObject>
#include <QPointer>

class QIODevice;

// The phone's side of one open link, whatever carries it (a TCP socket here; any other
// QIODevice works the same): sends the handshake and command lines, and splits what comes back
// into text lines and screen frames.
class RemoteSession : public QObject
{
    Q_OBJECT

public:
    explicit RemoteSession(QIODevice *link, QObject *parent = nullptr);

    void sendHello();
    // Sends one command line; a line feed is added.
    void sendLine(const QString &line);
    // While paused nothing is taken from the link, as a phone that stops reading would; the
    // transport's own buffer limit then makes the sender wait.
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_paused; }
    qint64 bytesReceived() const { return m_bytesReceived; }

signals:
    void handshakeCompleted();
    void lineReceived(const QString &line);
    void frameReceived(const QByteArray &jpeg);
    void protocolError(const QString &what);

private:
    void readAvailable();

    QPointer<QIODevice> m_link;
    FrameLineDemuxer m_demuxer;
    bool m_paused = false;
    qint64 m_bytesReceived = 0;
};
