#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>

class QIODevice;

// Cuts the bytes a phone sends over the Bluetooth link into command lines. Only the line feed and
// one carriage return directly before it are removed: everything else, blanks included, is the
// dispatcher's business.
class BluetoothLineReader
{
public:
    // More unterminated bytes than this, left over after a read, are dropped whole, so a peer that
    // never sends a line feed cannot make the buffer grow without bound. A complete line of any
    // length that is already buffered with its line feed still passes.
    static constexpr qint64 maxUnterminatedBytes = 8192;

    // Receives each non-empty line. Returns false once the device has been released (for example
    // when the receiver disconnected the phone), so that nothing more is read from it.
    using LineHandler = std::function<bool(const QString &line)>;

    // One raw line as read from the device, with or without its line feed, as text.
    static QString decodeLine(QByteArrayView raw);

    // Hands every whole line buffered in the device to the handler, in order, then applies the
    // limit on unterminated bytes. The device must outlive the call.
    static void readLines(QIODevice &device, const LineHandler &handler);
};
