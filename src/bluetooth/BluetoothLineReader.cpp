/*
 * Moves bytes from the device through the line splitter to the handler, and stops at once when the
 * handler returns false.
 */
#include "BluetoothLineReader.h"

#include <QIODevice>

QString BluetoothLineReader::decodeLine(QByteArrayView raw)
{
    if (raw.endsWith('\n'))
        raw.chop(1);
    // Checked after the line feed, so "A\r\n" gives "A", while "A\r\r\n" keeps one carriage
    // return.
    if (raw.endsWith('\r'))
        raw.chop(1);
    return QString::fromUtf8(raw);
}

void BluetoothLineReader::readFrom(QIODevice &device, const LineHandler &handler)
{
    while (device.bytesAvailable() > 0) {
        const QByteArray piece = device.read(readPieceBytes);
        // Without the empty check a failing read would loop forever.
        if (piece.isEmpty() || !take(piece, handler))
            return;
    }
}

bool BluetoothLineReader::take(QByteArrayView bytes, const LineHandler &handler)
{
    m_lines.append(bytes);
    while (const std::optional<QByteArray> raw = m_lines.nextLine()) {
        const QString line = decodeLine(*raw);
        if (line.isEmpty())
            continue;
        if (!handler(line))
            return false;
    }
    return true;
}
