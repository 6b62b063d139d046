#include "WifiLineFramer.h"

void WifiLineFramer::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
}

std::optional<QByteArray> WifiLineFramer::nextLine()
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_start);
        if (end < 0)
            break;
        const QByteArrayView line =
            QByteArrayView(m_buffer).sliced(m_start, end - m_start).trimmed();
        m_start = end + 1;
        if (!line.isEmpty())
            return line.toByteArray();
    }

    if (m_buffer.size() - m_start > maxUnterminated || m_buffer.size() == m_start) {
        clear();
        return std::nullopt;
    }
    m_buffer.remove(0, m_start);
    m_start = 0;
    // One large read must not pin its capacity for the rest of the connection.
    if (m_buffer.capacity() > 4 * maxUnterminated)
        m_buffer.squeeze();
    return std::nullopt;
}

void WifiLineFramer::clear()
{
    m_buffer.clear();
    m_start = 0;
}
