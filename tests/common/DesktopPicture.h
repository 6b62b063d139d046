#pragma once

#include <QImage>
#include <QString>

// The realistic desktop picture of this size (desktop-1080p.png, desktop-2160p.png) from the
// fixtures folder, as Format_RGB32; a null image when there is none of that size.
QImage desktopPicture(QSize size, const QString &fixturesDir = QStringLiteral(REMOTE_FIXTURES_DIR));

// Makes the picture the background of the display's root window (DISPLAY when empty), so that
// it stays whatever windows come and go over it. False when the display or picture will not do.
bool showOnRoot(const QImage &picture, const QString &displayName = {});
