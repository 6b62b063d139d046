#include "FrameLineDemuxer.h"

#include "ScreenFrame.h"

namespace {
const QByteArrayView framePrefix(ScreenFrame::tag, ScreenFrame::tagSize);
constexpr qsizetype headerSize = ScreenFrame::headerSize;
} // namespace

void FrameLineDemuxer::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
}

void FrameLineDemuxer::consume(qsizetype count)
{
    m_start += count;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > 1024 * 1024 && m_start > m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
}

std::optional<FrameLineDemuxer::Item> FrameLineDemuxer::next()
{
    const QByteArrayView pending = QByteArrayView(m_buffer).sliced(m_start);
    if (pending.isEmpty())
        return std::nullopt;

    // Until four bytes are here, a start that matches "IMG:" so far could still be a frame.
    const qsizetype compared = std::min<qsizetype>(pending.size(), framePrefix.size());
    if (pending.first(compared) == framePrefix.first(compared)) {
        if (pending.size() < headerSize) {
            return std::nullopt;
        }
        const quint32 length = ScreenFrame::readLength(pending.data());
        if (length > maxFrameBytes) {
            m_buffer.clear();
            m_start = 0;
            return Item{Item::Kind::Error, "frame length " + QByteArray::number(length) +
                                               " is over the limit; stream discarded"};
        }
        if (pending.size() < headerSize + qsizetype(length))
            return std::nullopt;
        Item frame{Item::Kind::Frame, pending.sliced(headerSize, length).toByteArray()};
        consume(headerSize + length);
        return frame;
    }

    const qsizetype end = pending.indexOf('\n');
    if (end < 0) {
        if (pending.size() > maxLineBytes) {
            m_buffer.clear();
            m_start = 0;
            return Item{Item::Kind::Error, "line longer than " + QByteArray::number(maxLineBytes) +
                                               " bytes without a line feed; discarded"};
        }
        return std::nullopt;
    }
    QByteArrayView line = pending.first(end);
    if (line.endsWith('\r'))
        line.chop(1);
    Item item{Item::Kind::Line, line.toByteArray()};
    consume(end + 1);
    return item;
}
