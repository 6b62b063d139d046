#include "WinePrefix.h"

#include <QDir>

WinePrefix::WinePrefix(QString directory, QString wine, QString wineserver)
    : m_directory(std::move(directory)), m_wine(std::move(wine)),
      m_wineserver(std::move(wineserver)), m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert(QStringLiteral("WINEPREFIX"), m_directory);
    // No debug chatter, and no Mono or Gecko installer prompts while the prefix is set up; no
    // menu entries on this system's desktop for the Start-menu entries a setup program makes.
    m_environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    m_environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                         QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    // A GUI program under Wine logs to the debugger channel only; this sends Qt's log to stderr.
    setQtVariable(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
}

WinePrefix::~WinePrefix()
{
    killAll();
}

bool WinePrefix::initialise(int timeoutMs)
{
    QDir().mkpath(m_directory);
    const Result result = run({QStringLiteral("wineboot"), QStringLiteral("--init")}, timeoutMs);
    return result.finished && result.exitCode == 0;
}

void WinePrefix::setDllFolders(const QStringList &unixFolders)
{
    QStringList folders;
    for (const QString &folder : unixFolders)
        folders << windowsPath(folder);
    m_environment.insert(QStringLiteral("WINEPATH"), folders.join(QLatin1Char(';')));
}

void WinePrefix::setQtVariable(const QString &name, const QString &value)
{
    m_environment.insert(QStringLiteral("WINE") + name, value);
}

WinePrefix::Result WinePrefix::run(const QStringList &arguments, int timeoutMs,
                                   const QByteArray &input) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(m_wine, arguments);
    Result result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

std::unique_ptr<QProcess> WinePrefix::start(const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    process->start(m_wine, arguments);
    if (!process->waitForStarted(10000))
        return nullptr;
    return process;
}

void WinePrefix::killAll() const
{
    QProcess server;
    server.setProcessEnvironment(m_environment);
    server.start(m_wineserver, {QStringLiteral("-k")});
    server.waitForFinished(15000);
}

QString WinePrefix::windowsPath(const QString &unixPath)
{
    QString path = QDir(unixPath).absolutePath();
    return QStringLiteral("Z:") + path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}
