/*
 * Writes UTF-8 lines to the link and feeds the bytes that arrive to the demuxer, whose items leave
 * as signals. Pausing stops both the reading and the delivery of items already split off.
 */
#include "RemoteSession.h"

#include "Protocol.h"

#include <QIODevice>

RemoteSession::RemoteSession(QIODevice *link, QObject *parent) : QObject(parent), m_link(link)
{
    connect(link, &QIODevice::readyRead, this, &RemoteSession::readAvailable);
}

void RemoteSession::sendHello()
{
    sendLine(QLatin1String(Protocol::clientHello));
}

// m_link turns null when the device is destroyed; the line is then dropped without a signal.
void RemoteSession::sendLine(const QString &line)
{
    if (m_link)
        m_link->write(line.toUtf8() + '\n');
}

void RemoteSession::setReadingPaused(bool paused)
{
    m_paused = paused;
    // Bytes and items held back during the pause may bring no new readyRead, so they are fetched
    // here.
    if (!paused)
        readAvailable();
}

void RemoteSession::readAvailable()
{
    if (m_paused || !m_link)
        return;
    const QByteArray bytes = m_link->readAll();
    // Counts raw bytes, including those of items not delivered yet.
    m_bytesReceived += bytes.size();
    m_demuxer.append(bytes);
    while (auto item = m_demuxer.next()) {
        switch (item->kind) {
        case FrameLineDemuxer::Item::Kind::Line: {
            const QString line = QString::fromUtf8(item->data);
            emit lineReceived(line);
            if (line == QLatin1String(Protocol::serverReady))
                emit handshakeCompleted();
            break;
        }
        case FrameLineDemuxer::Item::Kind::Frame:
            emit frameReceived(item->data);
            break;
        case FrameLineDemuxer::Item::Kind::Error:
            emit protocolError(QString::fromUtf8(item->data));
            break;
        }
        // A receiver may pause reading, or close the link, from inside a signal.
        if (m_paused || !m_link)
            return;
    }
}
