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
    // One screen frame as the encoder made it (the "IMG:" header, then the JPEG), written
    // whole in the transport's own framing.
    virtual void writeFrame(const QByteArray &frame) = 0;
};
