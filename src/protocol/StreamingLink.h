#pragma once

#include "PhoneLink.h"

#include <QByteArray>
#include <QDebug>
#include <QTimer>

// A phone's link that can carry the screen stream: frames are written whole, and the stream
// paces itself on what the link has not yet delivered.
class StreamingLink : public PhoneLink
{
    Q_OBJECT

public:
    // A link whose bytes wait this long for any acknowledgement is ended: its phone is gone. The
    // system would retransmit them for a quarter of an hour, and sends no keep-alive probe
    // meanwhile. A phone that is there acknowledges within it, however slow its link, and so
    // does one that only pauses its reading (its system answers the probes of a closed window).
    static constexpr std::chrono::seconds unacknowledgedLimit{12};

    StreamingLink(Kind kind, QString peer, QObject *parent = nullptr)
        : PhoneLink(kind, std::move(peer), parent)
    {
        m_acknowledgementWatch.callOnTimeout(this, [this] { checkAcknowledgements(); });
        m_acknowledgementWatch.start(std::chrono::seconds(1));
    }

    // Still connected, from the program's side and the transport's.
    virtual bool isConnected() const = 0;
    // Bytes written and not yet at the phone, as far as the transport can tell.
    virtual qint64 unsentBytes() const = 0;
    // Of those, the bytes the transport has sent and the phone not yet acknowledged; 0 where it
    // cannot tell.
    virtual qint64 bytesOnTheWay() const { return 0; }
    // The shortest round trip seen lately, in nanoseconds; 0 where the transport cannot tell.
    virtual qint64 leastRoundTripNs() const { return 0; }
    // How long since the phone last acknowledged anything, in milliseconds; -1 where the
    // transport cannot tell.
    virtual qint64 msSinceAcknowledged() const { return -1; }
    // One screen frame as the encoder made it (the "IMG:" header, then the JPEG), written
    // whole in the transport's own framing.
    virtual void writeFrame(const QByteArray &frame) = 0;
    // Sends at most `bytesPerSecond` from now on, evenly (0: as fast as the link goes), so that
    // frames wait on this side of a slow link instead of in front of it, where the phone's lines
    // would wait behind them. A transport that cannot pace its bytes ignores it.
    virtual void capRate(qint64 bytesPerSecond) { Q_UNUSED(bytesPerSecond); }
    // Whether the other end decodes H.264 (VideoFrame) and wants it instead of JPEG frames.
    virtual bool wantsVideo() const { return false; }
    // Whether the other end asked for a frame its decoder can start from since the last call.
    virtual bool takeKeyFrameRequest() { return false; }

protected:
    // A phone that watches sends nothing, yet it acknowledges what reaches it, however slow its
    // link: what it was sent stands still only when nothing has been acknowledged for as long.
    // Where the transport cannot tell, only a queue with nothing in it counts as standing still.
    bool sendingStalledFor(std::chrono::milliseconds bound) const override
    {
        const qint64 since = msSinceAcknowledged();
        if (since >= 0)
            return since >= bound.count();
        return unsentBytes() == 0;
    }

private:
    void checkAcknowledgements()
    {
        if (isClosed()) {
            m_acknowledgementWatch.stop();
            return;
        }
        if (unsentBytes() == 0 || msSinceAcknowledged() < 1000 * unacknowledgedLimit.count())
            return;
        qDebug().noquote() << "Closing a link whose bytes stay unacknowledged:" << peer();
        drop();
    }

    QTimer m_acknowledgementWatch;
};
