#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QtEndian>

// Splits a screen frame into its JPEG and decodes it; a null image when the frame is not
// "IMG:" followed by a length that matches the bytes that follow.
inline QImage decodeScreenFrame(const QByteArray &frame)
{
    if (frame.size() < 8 || !frame.startsWith("IMG:"))
        return {};
    const quint32 length = qFromBigEndian<quint32>(frame.constData() + 4);
    if (qsizetype(length) != frame.size() - 8)
        return {};
    QImage image;
    if (!image.loadFromData(frame.mid(8), "JPG"))
        return {};
    return image;
}

inline bool coloursClose(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
