#pragma once

#include <QByteArray>
#include <QImage>

// The pairing address as a QR code a phone's camera reads off the PC's screen.
class QrCode
{
public:
    // Largest side of an image render() makes, in pixels.
    static constexpr int maxSide = 8192;

    // Black modules of `moduleSize` pixels on white, with `quietModules` of white around them,
    // as a Format_Grayscale8 image. Error correction M: the code still reads with a few modules
    // lost to glare or moiré on a monitor, at a size a phone reads from across a desk. Null when
    // the text is empty, holds a NUL byte or does not fit in a QR code, or the sizes make no
    // sense.
    static QImage render(const QByteArray &text, int moduleSize = 6, int quietModules = 4);
};
