#pragma once

#include "ScreenFrame.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

// Decodes one whole screen frame; a null image when the bytes are not "IMG:" followed by a
// length that matches the bytes that follow, or the JPEG does not decode.
inline QImage decodeScreenFrame(const QByteArray &frame)
{
    if (frame.size() < ScreenFrame::headerSize || !frame.startsWith(ScreenFrame::tag))
        return {};
    if (qsizetype(ScreenFrame::readLength(frame.constData())) !=
        frame.size() - ScreenFrame::headerSize)
        return {};
    QImage image;
    if (!image.loadFromData(frame.mid(ScreenFrame::headerSize), "JPG"))
        return {};
    return image;
}

// The chroma subsampling a baseline or progressive JPEG declares in its frame header ("4:2:0",
// "4:2:2", "4:4:4"); empty when there is no such header or the image is not three-component.
inline QString jpegChromaSubsampling(const QByteArray &jpeg)
{
    const auto byte = [&jpeg](qsizetype i) { return static_cast<unsigned char>(jpeg.at(i)); };
    qsizetype i = 2; // after the start-of-image marker
    while (i + 4 <= jpeg.size() && byte(i) == 0xff) {
        const unsigned char marker = byte(i + 1);
        const qsizetype length = (byte(i + 2) << 8) | byte(i + 3);
        if (marker >= 0xc0 && marker <= 0xc2) {
            if (i + 2 + length > jpeg.size() || byte(i + 9) != 3)
                return {};
            const unsigned char luma = byte(i + 11);
            if (byte(i + 14) != 0x11 || byte(i + 17) != 0x11)
                return {};
            if (luma == 0x22)
                return QStringLiteral("4:2:0");
            if (luma == 0x21)
                return QStringLiteral("4:2:2");
            if (luma == 0x11)
                return QStringLiteral("4:4:4");
            return {};
        }
        i += 2 + length;
    }
    return {};
}

inline bool coloursClose(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
