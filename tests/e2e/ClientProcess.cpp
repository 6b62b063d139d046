#include "ClientProcess.h"

#include "ChildEnvironment.h"

#include <QRegularExpression>

#include <csignal>

ClientProcess::ClientProcess(QString binary, QObject *parent)
    : QObject(parent), m_binary(std::move(binary))
{
    m_process.setProcessEnvironment(childEnvironment());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ClientProcess::readOutput);
}

ClientProcess::~ClientProcess()
{
    disconnect(&m_process, nullptr, this, nullptr);
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ClientProcess::start(const QStringList &arguments)
{
    m_process.start(m_binary, arguments);
    return m_process.waitForStarted(10000);
}

void ClientProcess::send(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
}

bool ClientProcess::flush(int timeoutMs)
{
    return m_process.bytesToWrite() == 0 || m_process.waitForBytesWritten(timeoutMs);
}

void ClientProcess::closeInput()
{
    m_process.closeWriteChannel();
}

void ClientProcess::killHard()
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGKILL);
}

void ClientProcess::setSuspended(bool suspended)
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), suspended ? SIGSTOP : SIGCONT);
}

bool ClientProcess::waitForFinished(int timeoutMs)
{
    const bool finished =
        m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    readOutput();
    return finished;
}

bool ClientProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 ClientProcess::pid() const
{
    return m_process.processId();
}

int ClientProcess::exitCode() const
{
    if (isRunning() || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QStringList ClientProcess::errors() const
{
    return m_lines.filter(QRegularExpression(QStringLiteral("^error: ")));
}

void ClientProcess::readOutput()
{
    m_partial += m_process.readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype end; (end = m_partial.indexOf('\n', start)) >= 0; start = end + 1)
        takeLine(QString::fromUtf8(m_partial.constData() + start, end - start));
    m_partial.remove(0, start);
}

void ClientProcess::takeLine(const QString &line)
{
    static const QRegularExpression frameLine(
        QStringLiteral("^frame \\d+: (\\d+) bytes, (?:(\\d+)x(\\d+)|not a decodable JPEG)$"));
    m_lines.append(line);
    const QRegularExpressionMatch frame = frameLine.match(line);
    if (frame.hasMatch()) {
        m_frameBytes += frame.capturedView(1).toLongLong();
        if (frame.capturedView(2).isEmpty()) {
            ++m_badFrames;
            m_frameSizes.append(QSize());
        } else {
            m_frameSizes.append(
                QSize(frame.capturedView(2).toInt(), frame.capturedView(3).toInt()));
        }
    }
    emit lineRead(line);
}
