#include "WineDesktop.h"

#include <QDeadlineTimer>
#include <QTest>

WineDesktop::WineDesktop(const WinePrefix &wine, QString probeProgram)
    : m_wine(wine), m_probe(std::move(probeProgram))
{}

WinePrefix::Result WineDesktop::probe(const QStringList &arguments, int timeoutMs) const
{
    return m_wine.run(QStringList{m_probe} + arguments, timeoutMs);
}

QPoint WineDesktop::cursor() const
{
    const QString reply = QString::fromUtf8(probe({QStringLiteral("cursor")}).output).trimmed();
    const QStringList parts = reply.split(QLatin1Char(' '));
    if (parts.size() != 3 || parts[0] != QLatin1String("cursor"))
        return {-1, -1};
    return {parts[1].toInt(), parts[2].toInt()};
}

bool WineDesktop::waitForCursor(QPoint expected, int timeoutMs, QPoint *last) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        *last = cursor();
        if (*last == expected)
            return true;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return false;
}

bool WineDesktop::placeCursor(QPoint at) const
{
    if (probe({"set-cursor", QString::number(at.x()), QString::number(at.y())}).exitCode != 0)
        return false;
    QPoint last;
    return waitForCursor(at, 5000, &last);
}

std::unique_ptr<QProcess> WineDesktop::startColourWindow(QRect *onScreen) const
{
    auto window =
        m_wine.start({m_probe, QStringLiteral("window"), QStringLiteral("200"),
                      QStringLiteral("150"), QStringLiteral("800"), QStringLiteral("600")});
    if (!window)
        return nullptr;
    QByteArray line;
    while (!line.endsWith('\n') && window->waitForReadyRead(30000))
        line += window->readLine();
    const QStringList parts = QString::fromUtf8(line).trimmed().split(QLatin1Char(' '));
    if (parts.size() != 5 || parts[0] != QLatin1String("ready"))
        return nullptr;
    *onScreen = QRect(QPoint(parts[1].toInt(), parts[2].toInt()),
                      QPoint(parts[3].toInt() - 1, parts[4].toInt() - 1));
    return window;
}

// One WM_CHAR per UTF-16 unit, surrogate pairs as two.
void WineDesktop::collectCharacters(QProcess &window, QByteArray *pending, QString *received)
{
    *pending += window.readAllStandardOutput();
    while (pending->contains('\n')) {
        const qsizetype end = pending->indexOf('\n');
        const QByteArray line = pending->left(end).trimmed();
        pending->remove(0, end + 1);
        if (line.startsWith("char "))
            *received += QChar(char16_t(line.mid(5).toUInt(nullptr, 16)));
    }
}
