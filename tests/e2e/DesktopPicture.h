#pragma once

#include <QImage>
#include <QString>

// Screen content that compresses like a real desktop rather than a flat colour: the fixture
// picture of that size from fixturesDir when there is one, else a generated picture with
// panels, fine detail and grain. Format_RGB32.
QImage desktopPicture(QSize size, const QString &fixturesDir);

// Makes the picture the background of the display's root window, so that it stays whatever
// windows come and go over it. Returns false when the display or the picture will not do.
bool setRootBackground(const char *displayName, const QImage &picture);
