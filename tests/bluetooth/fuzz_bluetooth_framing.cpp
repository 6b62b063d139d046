// Feeds arbitrary bytes through the Bluetooth line reader cut into pieces two different ways and
// checks what must hold for any input: the same lines come out however the bytes arrived, lines
// are never empty, never carry a line feed and stay within the cap, the unterminated rest stays
// within it too, and nothing is handed out once the receiver lets the device go.

#include "BluetoothLineReader.h"

#include <QBuffer>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

QStringList readAll(const std::uint8_t *data, std::size_t size, std::size_t pieceSize,
                    int releaseAfter)
{
    QByteArray stream;
    QBuffer device(&stream);
    if (!device.open(QIODevice::ReadOnly))
        std::abort();

    BluetoothLineReader reader;
    QStringList lines;
    bool released = false;
    for (std::size_t offset = 0; offset < size && !released; offset += pieceSize) {
        const std::size_t length = std::min(pieceSize, size - offset);
        stream.append(reinterpret_cast<const char *>(data + offset), qsizetype(length));
        reader.readFrom(device, [&](const QString &line) {
            if (released || line.isEmpty() || line.contains(QLatin1Char('\n')) ||
                line.size() > BluetoothLineReader::maxLineBytes)
                std::abort();
            lines.append(line);
            released = releaseAfter != 0 && lines.size() >= releaseAfter;
            return !released;
        });
        if (!released && reader.bufferedSize() > BluetoothLineReader::maxLineBytes)
            std::abort();
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first two bytes set the two piece sizes, the third after how many lines the receiver
    // releases the device (0: never).
    const std::size_t first = std::size_t(data[0]) * 97 + 1;
    const std::size_t second = std::size_t(data[1]) * 5 + 1;
    const int releaseAfter = data[2];
    if (readAll(data + 3, size - 3, first, releaseAfter) !=
        readAll(data + 3, size - 3, second, releaseAfter))
        std::abort();
    return 0;
}
