#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Separates what the server sends on one link: text lines ending in a line feed, and screen
// frames ("IMG:", a 32-bit big-endian length, that many JPEG bytes) with nothing around them.
// Pure: bytes in, items out. Sizes are capped so a broken or hostile server cannot make the
// client buffer without end.
class FrameLineDemuxer
{
public:
    static constexpr quint32 maxFrameBytes = 64 * 1024 * 1024;
    static constexpr qsizetype maxLineBytes = 64 * 1024;

    struct Item
    {
        enum class Kind { Line, Frame, Error };
        Kind kind;
        // Line: the text without its line feed (a carriage return before it is dropped too).
        // Frame: the JPEG bytes. Error: what was wrong; the buffered bytes were discarded.
        QByteArray data;
    };

    void append(QByteArrayView bytes);
    // The next complete item, or nothing until more bytes arrive.
    std::optional<Item> next();
    qsizetype bufferedSize() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    void consume(qsizetype count);
};
