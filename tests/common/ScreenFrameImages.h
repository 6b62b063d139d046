#pragma once

#include "ScreenFrame.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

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

inline bool coloursClose(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
