#include "ServerProcess.h"

#include "ChildEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>

ServerProcess::ServerProcess(QString binary, QObject *parent)
    : QObject(parent), m_binary(std::move(binary)), m_homePath(m_home.path())
{}

ServerProcess::ServerProcess(QString binary, const ServerProcess &first, QObject *parent)
    : QObject(parent), m_binary(std::move(binary)), m_homePath(first.home())
{
    m_home.remove();
}

ServerProcess::~ServerProcess()
{
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool ServerProcess::waitForFreePorts(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QTcpServer tcp;
        QUdpSocket udp;
        // Without address sharing, so that a responder bound with it still counts as a holder.
        if (tcp.listen(QHostAddress::Any, tcpPort) &&
            udp.bind(QHostAddress::AnyIPv4, discoveryPort, QUdpSocket::DontShareAddress))
            return true;
        if (deadline.hasExpired())
            return false;
        std::fprintf(stderr, "waiting for ports %u/tcp and %u/udp to be free\n", tcpPort,
                     discoveryPort);
        QDeadlineTimer pause(500);
        while (!pause.hasExpired())
            QThread::msleep(50);
    }
}

bool ServerProcess::start(const QStringList &arguments)
{
    const QDir home(m_homePath);
    if (m_homePath.isEmpty() || !home.exists())
        return false;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = childEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_homePath);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        if (it.value().isEmpty())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &ServerProcess::readLog);
    m_process->start(m_binary, arguments);
    return m_process->waitForStarted(10000);
}

bool ServerProcess::waitUntilAnswering(int timeoutMs)
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        probe.writeDatagram(QByteArray(Protocol::discoveryRequest), QHostAddress::LocalHost,
                            discoveryPort);
        if (!probe.waitForReadyRead(200))
            continue;
        while (probe.hasPendingDatagrams()) {
            QByteArray reply(int(probe.pendingDatagramSize()), Qt::Uninitialized);
            probe.readDatagram(reply.data(), reply.size());
            if (Protocol::parseDiscoveryReply(reply))
                return true;
        }
    }
    return false;
}

bool ServerProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ServerProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray ServerProcess::log()
{
    readLog();
    return m_log;
}

bool ServerProcess::terminate(int timeoutMs)
{
    if (!isRunning())
        return false;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(timeoutMs))
        return false;
    readLog();
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

void ServerProcess::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    readLog();
}

bool ServerProcess::waitForCleanExit(int timeoutMs)
{
    if (!m_process || !m_process->waitForFinished(timeoutMs))
        return false;
    readLog();
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

QString ServerProcess::exitDescription() const
{
    if (!m_process)
        return QStringLiteral("not started");
    if (isRunning())
        return QStringLiteral("still running");
    if (m_process->exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("exit code %1").arg(m_process->exitCode());
}

void ServerProcess::readLog()
{
    if (!m_process)
        return;
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    m_log += bytes;
    if (!m_quiet) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
}
