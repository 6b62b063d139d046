#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Tells, while it is wanted, that the system holds fewer unsent bytes of a socket than it was
// set for. It stops telling when destroyed, which must be before the socket closes.
class SendRoomWatch
{
public:
    virtual ~SendRoomWatch() = default;
    virtual void setWanted(bool wanted) = 0;
    virtual void setBytes(qint64 bytes) = 0;
};

// What the operating system still holds of the bytes written to a connected TCP socket. The
// toolkit hands its buffer to the system as fast as the system takes it, and on a fast path the
// system's send buffer grows to megabytes: the bytes that have not reached the phone are mostly
// there, not in the toolkit's buffer.
class SystemSendQueue
{
public:
    virtual ~SystemSendQueue() = default;
    // Called once for a new connection, before anything is written to it.
    virtual void adopt(qintptr descriptor) = 0;
    // Bytes the system holds for `descriptor` that the peer has not acknowledged yet; 0 where
    // the system cannot tell.
    virtual qint64 unsentBytes(qintptr descriptor) const = 0;
    // Of those, the bytes already sent and on their way; 0 where the system cannot tell.
    virtual qint64 bytesOnTheWay(qintptr descriptor) const = 0;
    // The shortest round trip the connection has seen lately, in nanoseconds: what its path
    // holds with nothing queued is that long at its rate. 0 where the system cannot tell.
    virtual qint64 leastRoundTripNs(qintptr descriptor) const = 0;
    // How long ago the peer last acknowledged anything, in milliseconds; -1 where the system
    // cannot tell. A peer that is there acknowledges what reaches it, however slowly.
    virtual qint64 msSinceAcknowledged(qintptr descriptor) const = 0;
    // Of those, the bytes not sent yet, still in the system's send buffer; 0 where the system
    // cannot tell.
    virtual qint64 bytesNotSent(qintptr descriptor) const = 0;
    // Calls `room` from the event loop of the calling thread, whenever it is wanted and fewer
    // than `bytes` of what was written to `descriptor` are not sent yet. None where the system
    // cannot tell: it is then given everything at once.
    virtual std::unique_ptr<SendRoomWatch> watchRoom(qintptr descriptor, qint64 bytes,
                                                     std::function<void()> room) = 0;
    // Lets `descriptor` send at most `bytesPerSecond` (0: as fast as it can), spread evenly, so
    // that what waits for a slow link waits here rather than in the queue in front of the link,
    // where whatever comes the other way waits behind it too. Where the system cannot pace a
    // socket this does nothing.
    virtual void capRate(qintptr descriptor, qint64 bytesPerSecond) = 0;
    // Has the system acknowledge what just arrived on `descriptor` at once, rather than with
    // the next bytes it sends, which a paced socket holds back. A phone whose socket waits for
    // the acknowledgement of one line before it sends the next (Nagle's algorithm, the default
    // of most systems' sockets) would otherwise wait some 15 ms a line while a stream runs.
    // Asked after every read: the system leaves this mode by itself. Where the system cannot,
    // this does nothing.
    virtual void acknowledgeAtOnce(qintptr descriptor) = 0;
};

// The realisation for the platform being built for.
std::unique_ptr<SystemSendQueue> createSystemSendQueue();
