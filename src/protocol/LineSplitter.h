#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Cuts a phone's byte stream into lines at each line feed. A line longer than the cap is
// refused whole, however its bytes were split into reads: neither its head nor its tail is ever
// handed out, and what follows its line feed is kept. Between reads it holds at most the cap's
// worth of unterminated bytes. Lines come out raw, without their line feed: trimming them is
// each transport's own business.
class LineSplitter
{
public:
    static constexpr qsizetype defaultMaxLineBytes = 8192;

    explicit LineSplitter(qsizetype maxLineBytes = defaultMaxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {}

    void append(QByteArrayView bytes);

    // The next complete line within the cap (possibly empty), or nothing when no line feed is
    // left; in that case an unterminated rest over the cap is refused and thrown away.
    std::optional<QByteArray> nextLine();

    // How many over-long lines were refused since the last call.
    int takeRefusedCount();

    void clear();
    // Hands over the bytes not yet cut into lines, and forgets them.
    QByteArray takeUnread();

    // Bytes held that do not yet end in a line feed (after nextLine() returned nothing).
    qsizetype bufferedSize() const { return m_buffer.size() - m_start; }
    qsizetype maxLineBytes() const { return m_maxLineBytes; }

private:
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    // Lines are consumed by moving this offset; the buffer is compacted once per read, so a read
    // that carries many short lines costs linear time.
    qsizetype m_start = 0;
    // The head of an over-long line was refused: everything up to its line feed goes too.
    bool m_skippingToLineEnd = false;
    int m_refused = 0;
};
