#include "SendFeed.h"

#include <algorithm>

qint64 SendFeed::pieceBytes(qint64 bytesPerSecond)
{
    const double bytes = double(std::max<qint64>(bytesPerSecond, 0)) * double(pieceNs) / 1e9;
    return std::clamp(static_cast<qint64>(bytes), minPieceBytes, maxPieceBytes);
}

void SendFeed::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_chunks.push_back(bytes);
    m_size += bytes.size();
}

QByteArray SendFeed::take(qint64 most)
{
    most = std::min(most, m_size);
    if (most <= 0)
        return {};
    // A whole chunk that fits goes as it is, without a copy.
    if (m_offset == 0 && m_chunks.front().size() <= most && m_chunks.size() == 1) {
        QByteArray whole = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_size = 0;
        return whole;
    }
    QByteArray piece;
    piece.reserve(most);
    while (piece.size() < most) {
        const QByteArray &front = m_chunks.front();
        const qint64 length = std::min(most - piece.size(), front.size() - m_offset);
        piece.append(front.constData() + m_offset, length);
        m_offset += length;
        if (m_offset == front.size()) {
            m_chunks.pop_front();
            m_offset = 0;
        }
    }
    m_size -= piece.size();
    return piece;
}

void SendFeed::clear()
{
    m_chunks.clear();
    m_offset = 0;
    m_size = 0;
}
