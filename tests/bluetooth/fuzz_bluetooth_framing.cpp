// Feeds arbitrary bytes, in arbitrary pieces, through the Bluetooth line reader and checks what
// must hold for any input: lines are never empty and never carry a line feed, the unterminated
// rest stays within its limit, and nothing is read once the receiver lets the device go.

#include "BluetoothLineReader.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte sets the size of the pieces, the second after how many lines the receiver
    // releases the device (0: never).
    const std::size_t pieceSize = std::size_t(data[0]) * 97 + 1;
    const int releaseAfter = data[1];
    data += 2;
    size -= 2;

    QByteArray stream;
    QBuffer device(&stream);
    if (!device.open(QIODevice::ReadOnly))
        std::abort();

    int lines = 0;
    bool released = false;
    for (std::size_t offset = 0; offset < size && !released; offset += pieceSize) {
        const std::size_t length = std::min(pieceSize, size - offset);
        stream.append(reinterpret_cast<const char *>(data + offset), qsizetype(length));
        BluetoothLineReader::readLines(device, [&](const QString &line) {
            if (released || line.isEmpty() || line.contains(QLatin1Char('\n')))
                std::abort();
            ++lines;
            released = releaseAfter != 0 && lines >= releaseAfter;
            return !released;
        });
        if (!released && (device.canReadLine() ||
                          device.bytesAvailable() > BluetoothLineReader::maxUnterminatedBytes))
            std::abort();
    }
    return 0;
}
