#include "LineSplitter.h"

void LineSplitter::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
}

std::optional<QByteArray> LineSplitter::nextLine()
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_start);
        if (end < 0)
            break;
        const qsizetype begin = m_start;
        m_start = end + 1;
        if (m_skippingToLineEnd) {
            m_skippingToLineEnd = false;
            continue;
        }
        if (end - begin > m_maxLineBytes) {
            ++m_refused;
            continue;
        }
        return m_buffer.sliced(begin, end - begin);
    }

    const qsizetype rest = m_buffer.size() - m_start;
    if (m_skippingToLineEnd || rest > m_maxLineBytes) {
        if (!m_skippingToLineEnd)
            ++m_refused;
        m_skippingToLineEnd = true;
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    if (rest == 0) {
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    m_buffer.remove(0, m_start);
    m_start = 0;
    // One large read must not pin its capacity for the rest of the connection.
    if (m_buffer.capacity() > 4 * m_maxLineBytes)
        m_buffer.squeeze();
    return std::nullopt;
}

int LineSplitter::takeRefusedCount()
{
    const int refused = m_refused;
    m_refused = 0;
    return refused;
}

void LineSplitter::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_skippingToLineEnd = false;
}

QByteArray LineSplitter::takeUnread()
{
    QByteArray unread = m_skippingToLineEnd ? QByteArray() : m_buffer.sliced(m_start);
    clear();
    return unread;
}
