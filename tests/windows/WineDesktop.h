#pragma once

#include "WinePrefix.h"

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// Wine's desktop as a Windows program sees it, through wine_probe (tests/windows/target) run in
// the same prefix: the cursor, the screen, a window that records the characters it is typed.
class WineDesktop
{
public:
    WineDesktop(const WinePrefix &wine, QString probeProgram);

    WinePrefix::Result probe(const QStringList &arguments, int timeoutMs = 30000) const;
    // GetCursorPos; (-1, -1) when the probe failed.
    QPoint cursor() const;
    // Polls the cursor until it is there; each look starts a Windows program, so this counts
    // time rather than tries.
    bool waitForCursor(QPoint expected, int timeoutMs, QPoint *last) const;
    // Wine moves the X pointer for SetCursorPos a little later on a busy machine: the place is
    // waited for before a test goes on from it.
    bool placeCursor(QPoint at) const;
    // The probe's window (200,150 800x600, four coloured quadrants: red, green / blue, near
    // white) in the foreground, with its place on the screen; it prints "char XXXX" for each
    // WM_CHAR and ends when its standard input closes.
    std::unique_ptr<QProcess> startColourWindow(QRect *onScreen) const;
    // The characters such a window received so far; `pending` keeps a part line between calls.
    static void collectCharacters(QProcess &window, QByteArray *pending, QString *received);

private:
    const WinePrefix &m_wine;
    QString m_probe;
};
