#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

// The framing of the link's down stream when it goes by HTTPS requests instead of a WebSocket:
// one long response body of records, each a type byte, a 4-byte big-endian length and that
// many bytes. Pure encoding and decoding, nothing read from or written to a socket.
namespace LinkRecords {

enum class Type : quint8 {
    Session = 1, // the session's name, which the page's requests up carry
    Text = 2,    // one line, without its line feed
    Frame = 3,   // one JPEG
    Close = 4,   // the link's end: a 2-byte big-endian close code, then a reason
};

inline constexpr qsizetype headerSize = 5;
// What a reader takes in one record at most; a longer one is refused as nonsense.
inline constexpr quint32 maxPayload = 32 * 1024 * 1024;

QByteArray header(Type type, qsizetype payloadSize);
QByteArray record(Type type, QByteArrayView payload);
QByteArray closeRecord(quint16 code, QByteArrayView reason);

struct Record
{
    Type type;
    QByteArray payload;
};

// Reads records from a stream that arrives in pieces. Unknown types and lengths past
// maxPayload fail the stream for good; what came before them is kept.
class Reader
{
public:
    // The records the bytes complete, in order.
    std::vector<Record> feed(QByteArrayView bytes);
    bool failed() const { return m_failed; }
    // Bytes held for a record not yet complete.
    qsizetype pending() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    bool m_failed = false;
};

// The close code and reason a close record carries; 0 and empty for a payload too short.
quint16 closeCode(const QByteArray &payload);

} // namespace LinkRecords
