#pragma once

#include <QByteArray>

#include <deque>

// Bytes for a paced socket that wait on this side of it, to be handed over a piece at a time.
//
// A paced socket sends what it holds in bursts as large as it has, up to 64 KiB where the round
// trip is short; a burst larger than what a slow hop lets through at once (a token bucket's
// depth, an access point's queue) waits in front of it, and the phone's lines and
// acknowledgements wait behind it. Given a piece whenever less than one piece is left unsent,
// the socket never holds more than two, and bursts stay that small.
//
// Plain bookkeeping: the caller decides when a piece is handed over.
class SendFeed
{
public:
    // A piece is what the pace sends in this long, within the bounds below: long enough that a
    // busy moment of the event loop does not leave the link idle.
    static constexpr qint64 pieceNs = 3'000'000;
    static constexpr qint64 minPieceBytes = 8 * 1024;
    static constexpr qint64 maxPieceBytes = 24 * 1024;

    static qint64 pieceBytes(qint64 bytesPerSecond);

    void append(const QByteArray &bytes);
    // Up to `most` bytes from the front, in the order they were appended.
    QByteArray take(qint64 most);
    void clear();

    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

private:
    std::deque<QByteArray> m_chunks;
    // Bytes of the front chunk already taken.
    qint64 m_offset = 0;
    qint64 m_size = 0;
};
