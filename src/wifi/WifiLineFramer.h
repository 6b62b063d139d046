#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Cuts the Wi-Fi client's byte stream into command lines: cut at each line feed, ASCII white
// space trimmed from both ends, empty lines dropped. Whatever is still unterminated once every
// complete line has been taken is kept only up to maxUnterminated bytes; more is thrown away
// whole, so a peer that never sends a line feed cannot make the buffer grow.
class WifiLineFramer
{
public:
    static constexpr qsizetype maxUnterminated = 8192;

    void append(QByteArrayView bytes);

    // The next complete non-empty line, or nothing when no line feed is left; in that case the
    // unterminated rest is cut to the limit.
    std::optional<QByteArray> nextLine();

    void clear();

    // Bytes held that do not yet end in a line feed (after nextLine() returned nothing).
    qsizetype bufferedSize() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    // Lines are consumed by moving this offset; the buffer is compacted once per read, so a read
    // that carries many short lines costs linear time.
    qsizetype m_start = 0;
};
