#pragma once

#include "PhoneLink.h"

#include <QByteArray>

// A phone's link that can carry the screen stream: frames are written whole, and the stream
// paces itself on what the link has not yet delivered.
class StreamingLink : public PhoneLink
{
    Q_OBJECT

public:
    using PhoneLink::PhoneLink;

    // Still connected, from the program's side and the transport's.
    virtual bool isConnected() const = 0;
    // Bytes written and not yet at the phone, as far as the transport can tell.
    virtual qint64 unsentBytes() const = 0;
    // Of those, the bytes the transport has sent and the phone not yet acknowledged; 0 where it
    // cannot tell.
    virtual qint64 bytesOnTheWay() const { return 0; }
    // The shortest round trip seen lately, in nanoseconds; 0 where the transport cannot tell.
    virtual qint64 leastRoundTripNs() const { return 0; }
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
};
