#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records what the code under test logs, so tests can assert the exact lines (and their
// absence). Not forwarded to the console, and repeats of one line are counted rather than
// stored, so floods from the robustness tests stay quiet and small.
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { entries().clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    QStringList debugLines() const { return linesOf(QtDebugMsg); }
    QStringList warnings() const { return linesOf(QtWarningMsg); }
    qsizetype count(const QString &line) const
    {
        qsizetype n = 0;
        for (const Entry &entry : entries())
            n += entry.message == line ? entry.repeats : 0;
        return n;
    }
    void clear() { entries().clear(); }

private:
    struct Entry
    {
        QtMsgType type;
        QString message;
        qsizetype repeats;
    };
    static QList<Entry> &entries()
    {
        static QList<Entry> list;
        return list;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QList<Entry> &list = entries();
        if (!list.isEmpty() && list.last().type == type && list.last().message == message)
            ++list.last().repeats;
        else
            list.append({type, message, 1});
    }
    QStringList linesOf(QtMsgType type) const
    {
        QStringList out;
        for (const Entry &entry : entries())
            for (qsizetype i = 0; entry.type == type && i < entry.repeats; ++i)
                out.append(entry.message);
        return out;
    }
    QtMessageHandler m_previous;
};
