#pragma once

#include "LineSplitter.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>

class QIODevice;

// Cuts the bytes a phone sends over the Bluetooth link into command lines. Only the line feed and
// one carriage return directly before it are removed: everything else, blanks included, is the
// dispatcher's business. A line longer than the cap is refused whole, however its bytes arrived.
class BluetoothLineReader
{
public:
    static constexpr qsizetype maxLineBytes = LineSplitter::defaultMaxLineBytes;
    // The most taken from the device at once, so that what one read holds stays bounded too.
    static constexpr qint64 readPieceBytes = 16384;

    // Receives each non-empty line. Returns false once the device has been released (for example
    // when the receiver disconnected the phone), so that nothing more is read from it.
    using LineHandler = std::function<bool(const QString &line)>;

    // One raw line as read from the device, with or without its line feed, as text.
    static QString decodeLine(QByteArrayView raw);

    // Takes in everything the device holds, in bounded pieces, and hands every whole line to the
    // handler in order. The device must outlive the call.
    void readFrom(QIODevice &device, const LineHandler &handler);
    // The same for bytes already read. Returns false when the handler asked to stop.
    bool take(QByteArrayView bytes, const LineHandler &handler);

    // How many over-long lines were refused since the last call.
    int takeRefusedCount() { return m_lines.takeRefusedCount(); }
    // Bytes held that do not yet end in a line feed.
    qsizetype bufferedSize() const { return m_lines.bufferedSize(); }

private:
    LineSplitter m_lines;
};
