/*
 * Loads a desktop picture of a given size from the fixtures and paints pictures on a display's
 * root window.
 */
#include "DesktopPicture.h"

#include "RootPainter.h"

#include <QDir>

QImage desktopPicture(QSize size, const QString &fixturesDir)
{
    const QString name = QStringLiteral("desktop-%1p.png").arg(size.height());
    const QImage fixture(QDir(fixturesDir).filePath(name));
    // The file name holds only the height, so 1280x1080 also finds desktop-1080p.png; the size
    // check refuses it.
    if (fixture.isNull() || fixture.size() != size)
        return {};
    return fixture.convertToFormat(QImage::Format_RGB32);
}

bool showOnRoot(const QImage &picture, const QString &displayName)
{
    if (picture.isNull())
        return false;
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    return setRootBackground(displayName.toStdString(), pixels.constBits(), pixels.bytesPerLine(),
                             pixels.width(), pixels.height());
}
