#include "ProcessStatus.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report size 0; readAll reads until the end regardless.
    return file.readAll();
}

// A number field of /proc/PID/status (in KiB for the memory ones).
qint64 statusFieldKb(qint64 pid, const QByteArray &field)
{
    const QByteArray status = readProcFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith(field + ':'))
            continue;
        bool ok = false;
        const qint64 value =
            line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? value : -1;
    }
    return -1;
}

} // namespace

qint64 ProcessStatus::residentKb(qint64 pid)
{
    return statusFieldKb(pid, "VmRSS");
}

qint64 ProcessStatus::peakResidentKb(qint64 pid)
{
    return statusFieldKb(pid, "VmHWM");
}

qint64 ProcessStatus::threadCount(qint64 pid)
{
    return statusFieldKb(pid, "Threads");
}

qint64 ProcessStatus::openDescriptors(qint64 pid)
{
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return -1;
    return fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

qint64 ProcessStatus::cpuTimeMs(qint64 pid)
{
    const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name in parentheses may hold blanks; the fields after it are plain.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QByteArrayList fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3 of the whole line, utime 14 and stime 15.
    if (fields.size() < 13)
        return -1;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields.at(11).toLongLong(&userOk) + fields.at(12).toLongLong(&systemOk);
    if (!userOk || !systemOk)
        return -1;
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

qint64 ProcessStatus::tcpSendQueueBytes(quint16 localPort)
{
    qint64 total = 0;
    bool readAny = false;
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QByteArray table = readProcFile(QString::fromLatin1(path));
        if (table.isEmpty())
            continue;
        readAny = true;
        const QByteArrayList lines = table.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // sl local_address rem_address st tx_queue:rx_queue ...
            const QByteArrayList fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 5)
                continue;
            const QByteArray &local = fields.at(1);
            const qsizetype colon = local.lastIndexOf(':');
            bool ok = false;
            if (colon < 0 || local.mid(colon + 1).toUShort(&ok, 16) != localPort || !ok)
                continue;
            if (fields.at(3) != "01") // ESTABLISHED
                continue;
            total += fields.at(4).split(':').value(0).toLongLong(&ok, 16);
        }
    }
    return readAny ? total : -1;
}
