#include "LinkRecords.h"

#include <QtEndian>

namespace LinkRecords {

QByteArray header(Type type, qsizetype payloadSize)
{
    QByteArray bytes(headerSize, Qt::Uninitialized);
    bytes[0] = char(type);
    qToBigEndian<quint32>(quint32(payloadSize), bytes.data() + 1);
    return bytes;
}

QByteArray record(Type type, QByteArrayView payload)
{
    QByteArray bytes = header(type, payload.size());
    bytes.append(payload);
    return bytes;
}

QByteArray closeRecord(quint16 code, QByteArrayView reason)
{
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(code, payload.data());
    payload.append(reason);
    return record(Type::Close, payload);
}

quint16 closeCode(const QByteArray &payload)
{
    return payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 0;
}

std::vector<Record> Reader::feed(QByteArrayView bytes)
{
    std::vector<Record> records;
    if (m_failed)
        return records;
    m_buffer.append(bytes);
    qsizetype at = 0;
    while (m_buffer.size() - at >= headerSize) {
        const auto type = quint8(m_buffer[at]);
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + at + 1);
        if (type < quint8(Type::Session) || type > quint8(Type::Close) || length > maxPayload) {
            m_failed = true;
            m_buffer.clear();
            return records;
        }
        if (m_buffer.size() - at - headerSize < qsizetype(length))
            break;
        records.push_back({Type(type), m_buffer.mid(at + headerSize, length)});
        at += headerSize + length;
    }
    m_buffer.remove(0, at);
    return records;
}

} // namespace LinkRecords
