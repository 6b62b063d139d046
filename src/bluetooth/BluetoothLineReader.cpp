#include "BluetoothLineReader.h"

#include <QIODevice>

QString BluetoothLineReader::decodeLine(QByteArrayView raw)
{
    if (raw.endsWith('\n'))
        raw.chop(1);
    if (raw.endsWith('\r'))
        raw.chop(1);
    return QString::fromUtf8(raw);
}

void BluetoothLineReader::readLines(QIODevice &device, const LineHandler &handler)
{
    while (device.canReadLine()) {
        const QString line = decodeLine(device.readLine());
        if (line.isEmpty())
            continue;
        if (!handler(line))
            return;
    }
    const qint64 unterminated = device.bytesAvailable();
    if (unterminated > maxUnterminatedBytes)
        device.skip(unterminated);
}
