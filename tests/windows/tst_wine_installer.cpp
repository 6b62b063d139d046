// The Windows setup program under Wine, in a fresh prefix: an older version installed silently
// for this user, the current one over it while the older program runs and holds a phone, the
// installed program started from where the setup program put it and driven by the Linux client
// tool, what the setup program leaves in the registry and the Start menu, and a silent uninstall
// that takes all of it away but the user's settings.
//
// The windows stage of scripts/test.sh makes both setup programs and names the build in
// REMOTE_WINDOWS_BUILD and the older setup program in REMOTE_WINDOWS_OLDER_INSTALLER; see
// tests/windows/stage.sh.

#include "ClientProcess.h"
#include "ServerProcess.h"
#include "WinePrefix.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

constexpr auto uninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KelvoRemoteServer";
constexpr auto runKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr auto settingsKey = "HKCU\\Software\\Kelvo Labs\\Kelvo Remote Server\\approval";
constexpr auto olderVersion = "0.9.0";

bool answersDiscovery()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return false;
    socket.writeDatagram(QByteArray("DISCOVER_REMOTE_SERVER"), QHostAddress::LocalHost,
                         ServerProcess::discoveryPort);
    return socket.waitForReadyRead(500);
}

} // namespace

class TestWineInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void olderVersion_silentInstall_forThisUserAlone();
    void upgrade_endsRunningProgramInOrder_keepsSettings();
    void installedProgram_answersDiscoveryPhoneAndStreams();
    void installed_listedWithStartMenuEntry_data();
    void installed_listedWithStartMenuEntry();
    void silentUninstall_leavesOnlyTheSettings();

private:
    // The values of a registry key as name -> data; empty when the key is missing.
    QMap<QString, QString> registryValues(const QString &key) const;
    // The folder of this system behind a Windows path of the prefix's C: drive.
    QString onDriveC(const QString &windowsPath) const;
    QString installFolder() const { return onDriveC(m_installFolder); }
    // The user's profile folder, as Windows names it, taken from where the program went.
    QString profile() const
    {
        return m_installFolder.left(
            m_installFolder.indexOf(QLatin1String("\\AppData\\"), 0, Qt::CaseInsensitive));
    }
    QString startMenuEntry() const
    {
        return onDriveC(profile() + QStringLiteral("\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                                                   "Menu\\Programs\\Kelvo Remote Server.lnk"));
    }
    bool startInstalledProgram();
    std::unique_ptr<ClientProcess> runClient(const QStringList &arguments);

    QString m_build;
    QString m_installer;
    QString m_olderInstaller;
    QString m_prefix;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<WinePrefix> m_wine;
    std::unique_ptr<QProcess> m_program;
    QString m_installFolder; // as Windows names it
    QString m_settingsBefore;
};

QMap<QString, QString> TestWineInstaller::registryValues(const QString &key) const
{
    const WinePrefix::Result query =
        m_wine->run({QStringLiteral("reg"), QStringLiteral("query"), key}, 30000);
    QMap<QString, QString> values;
    if (query.exitCode != 0)
        return values;
    static const QRegularExpression line(
        QStringLiteral("^\\s+(\\S.*?)\\s+(REG_SZ|REG_DWORD|REG_EXPAND_SZ)\\s+(.*?)\\s*$"),
        QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromUtf8(query.output));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        values.insert(match.captured(1), match.captured(3));
    }
    return values;
}

QString TestWineInstaller::onDriveC(const QString &windowsPath) const
{
    QString path = windowsPath;
    if (!path.startsWith(QLatin1String("C:\\"), Qt::CaseInsensitive))
        return {};
    path = path.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Wine keeps the names as given, but a Windows path may spell them in another case.
    QString found = m_prefix + QStringLiteral("/drive_c");
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QStringList entries = QDir(found).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QString match = part;
        for (const QString &entry : entries)
            if (entry.compare(part, Qt::CaseInsensitive) == 0)
                match = entry;
        found += QLatin1Char('/') + match;
    }
    return found;
}

void TestWineInstaller::initTestCase()
{
    m_build = qEnvironmentVariable("REMOTE_WINDOWS_BUILD");
    m_olderInstaller = qEnvironmentVariable("REMOTE_WINDOWS_OLDER_INSTALLER");
    QVERIFY2(!m_build.isEmpty() && !m_olderInstaller.isEmpty(),
             "REMOTE_WINDOWS_BUILD and REMOTE_WINDOWS_OLDER_INSTALLER are unset: the windows "
             "stage of scripts/test.sh makes the setup programs and sets them");
    m_installer = m_build + QStringLiteral("/KelvoRemoteServer-%1-windows-x86_64-setup.exe")
                                .arg(QStringLiteral(REMOTE_VERSION));
    QVERIFY2(QFile::exists(m_installer), qPrintable(m_installer));
    QVERIFY2(QFile::exists(m_olderInstaller), qPrintable(m_olderInstaller));

    const QString stagePrefix = qEnvironmentVariable("REMOTE_WINE_PREFIX");
    if (stagePrefix.isEmpty()) {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        m_prefix = m_work->filePath(QStringLiteral("prefix"));
    } else {
        m_prefix = stagePrefix + QStringLiteral("-installer");
    }
    QVERIFY2(!QFile::exists(m_prefix), qPrintable(m_prefix + QStringLiteral(" exists already")));
    m_wine = std::make_unique<WinePrefix>(m_prefix, QStringLiteral(REMOTE_WINE64),
                                          QStringLiteral(REMOTE_WINESERVER));
    m_wine->setQtVariable(QStringLiteral("QT_MESSAGE_PATTERN"),
                          QStringLiteral("%{type} %{category}: %{message}"));
    QVERIFY2(m_wine->initialise(180000), "the Wine prefix could not be set up");
}

void TestWineInstaller::cleanupTestCase()
{
    m_wine.reset();
    if (m_program)
        m_program->waitForFinished(15000);
    m_program.reset();
}

bool TestWineInstaller::startInstalledProgram()
{
    m_program = m_wine->start({installFolder() + QStringLiteral("/KelvoRemoteServer.exe")});
    if (!m_program)
        return false;
    for (int i = 0; i < 120; ++i) {
        if (answersDiscovery())
            return true;
        if (m_program->state() == QProcess::NotRunning)
            break;
    }
    qWarning("the installed program never answered discovery:\n%s",
             m_program->readAllStandardError().constData());
    return false;
}

std::unique_ptr<ClientProcess> TestWineInstaller::runClient(const QStringList &arguments)
{
    auto client = std::make_unique<ClientProcess>(QStringLiteral(REMOTE_CLIENT_BINARY));
    if (client->start(arguments))
        client->waitForFinished(60000);
    return client;
}

void TestWineInstaller::olderVersion_silentInstall_forThisUserAlone()
{
    const WinePrefix::Result setup = m_wine->run({m_olderInstaller, QStringLiteral("/S")}, 180000);
    QVERIFY2(setup.finished && setup.exitCode == 0, qPrintable(setup.text()));
    const QMap<QString, QString> listed = registryValues(QString::fromLatin1(uninstallKey));
    QCOMPARE(listed.value(QStringLiteral("DisplayVersion")), QString::fromLatin1(olderVersion));
    // For this user: the user's own programs folder, not Program Files.
    m_installFolder = listed.value(QStringLiteral("InstallLocation"));
    QVERIFY2(
        m_installFolder.endsWith(QLatin1String("\\AppData\\Local\\Programs\\Kelvo Remote Server"),
                                 Qt::CaseInsensitive),
        qPrintable(m_installFolder));
    QVERIFY(QFile::exists(installFolder() + QStringLiteral("/KelvoRemoteServer.exe")));
    QVERIFY(QFile::exists(installFolder() + QStringLiteral("/tls/qopensslbackend.dll")));
    // Nothing machine-wide.
    QVERIFY(
        registryValues(
            QString::fromLatin1(uninstallKey).replace(QLatin1String("HKCU"), QLatin1String("HKLM")))
            .isEmpty());
}

void TestWineInstaller::upgrade_endsRunningProgramInOrder_keepsSettings()
{
    QVERIFY(!m_installFolder.isEmpty());
    // A setting of the user's, as the program keeps it.
    QCOMPARE(m_wine
                 ->run({"reg", "add", settingsKey, "/v", "trustedPhones", "/t", "REG_SZ", "/d",
                        "Wi-Fi 192.0.2.7", "/f"},
                       30000)
                 .exitCode,
             0);
    QVERIFY(startInstalledProgram());
    ClientProcess phone(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(phone.start({"--until-closed"}));
    QTRY_VERIFY_WITH_TIMEOUT(phone.hasLine("handshake: SERVER_READY"), 15000);

    const WinePrefix::Result setup = m_wine->run({m_installer, QStringLiteral("/S")}, 180000);
    QVERIFY2(setup.finished && setup.exitCode == 0, qPrintable(setup.text()));
    // The older program was asked to end, and ended in order before its files were replaced.
    QVERIFY(phone.waitForFinished(30000));
    const auto farewell = phone.indexOf("line: SERVER_DISCONNECT");
    QVERIFY2(farewell >= 0, qPrintable(phone.transcript()));
    QVERIFY(m_program->waitForFinished(30000));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);

    const QMap<QString, QString> listed = registryValues(QString::fromLatin1(uninstallKey));
    QCOMPARE(listed.value(QStringLiteral("DisplayVersion")), QStringLiteral(REMOTE_VERSION));
    QCOMPARE(listed.value(QStringLiteral("InstallLocation")), m_installFolder);
    m_settingsBefore =
        registryValues(QString::fromLatin1(settingsKey)).value(QStringLiteral("trustedPhones"));
    QCOMPARE(m_settingsBefore, QStringLiteral("Wi-Fi 192.0.2.7"));
}

void TestWineInstaller::installedProgram_answersDiscoveryPhoneAndStreams()
{
    QVERIFY(!m_installFolder.isEmpty());
    QVERIFY(startInstalledProgram());
    const auto handshake = runClient({"--discover-address", "127.0.0.1", "--duration", "0.3"});
    QCOMPARE(handshake->exitCode(), 0);
    QVERIFY2(handshake->hasLine("connected: 127.0.0.1:8080"), qPrintable(handshake->transcript()));
    QVERIFY(handshake->indexOf("line: SERVER_READY") >= 0);

    QTemporaryDir frames;
    const auto stream =
        runClient({"--profile", "0", "--stream", "--frames", "3", "--save-frames", frames.path()});
    QCOMPARE(stream->exitCode(), 0);
    QCOMPARE(stream->frames(), 3);
    QCOMPARE(stream->badFrames(), 0);
    for (const QSize &size : stream->frameSizes())
        QCOMPARE(size, QSize(960, 540));
}

void TestWineInstaller::installed_listedWithStartMenuEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // a regular expression over the whole value
    QTest::newRow("name") << "DisplayName"
                          << "Kelvo Remote Server";
    QTest::newRow("version") << "DisplayVersion" << QStringLiteral(REMOTE_VERSION);
    QTest::newRow("publisher") << "Publisher"
                               << "Kelvo Labs";
    QTest::newRow("icon") << "DisplayIcon"
                          << "\".*\\\\Kelvo Remote Server\\\\KelvoRemoteServer\\.exe\",0";
    QTest::newRow("uninstaller") << "UninstallString"
                                 << "\".*\\\\Kelvo Remote Server\\\\uninstall\\.exe\" /CurrentUser";
    QTest::newRow("quiet uninstaller")
        << "QuietUninstallString"
        << "\".*\\\\Kelvo Remote Server\\\\uninstall\\.exe\" /CurrentUser /S";
    // Kilobytes: the package is tens of megabytes.
    QTest::newRow("size") << "EstimatedSize"
                          << "0x[0-9a-f]{4,5}";
}

void TestWineInstaller::installed_listedWithStartMenuEntry()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QMap<QString, QString> listed = registryValues(QString::fromLatin1(uninstallKey));
    const QString value = listed.value(name);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected),
                                QRegularExpression::CaseInsensitiveOption)
                 .match(value)
                 .hasMatch(),
             qPrintable(name + QStringLiteral(" = ") + value));
    if (name == QLatin1String("EstimatedSize")) {
        const qint64 kib = value.mid(2).toLongLong(nullptr, 16);
        QVERIFY2(kib > 10 * 1024 && kib < 200 * 1024, qPrintable(value));
    }
    QVERIFY2(QFile::exists(startMenuEntry()), qPrintable(startMenuEntry()));
}

void TestWineInstaller::silentUninstall_leavesOnlyTheSettings()
{
    QVERIFY(!m_installFolder.isEmpty());
    // "Start with Windows", as the program writes it.
    const QString command =
        QStringLiteral("\"%1\\KelvoRemoteServer.exe\" --minimized").arg(m_installFolder);
    QCOMPARE(
        m_wine
            ->run({QStringLiteral("reg"), QStringLiteral("add"), QString::fromLatin1(runKey),
                   QStringLiteral("/v"), QStringLiteral("KelvoRemoteServer"), QStringLiteral("/t"),
                   QStringLiteral("REG_SZ"), QStringLiteral("/d"), command, QStringLiteral("/f")},
                  30000)
            .exitCode,
        0);
    QVERIFY(
        registryValues(QString::fromLatin1(runKey)).contains(QStringLiteral("KelvoRemoteServer")));
    const QString quiet = registryValues(QString::fromLatin1(uninstallKey))
                              .value(QStringLiteral("QuietUninstallString"));
    QVERIFY(!quiet.isEmpty());
    const QString browserFolder = onDriveC(
        profile() + QStringLiteral("\\AppData\\Local\\Kelvo Labs\\Kelvo Remote Server\\browser"));
    QVERIFY2(QFileInfo(browserFolder).isDir(), qPrintable(browserFolder));

    // The program still runs from the last test: the uninstaller asks it to end first (the end
    // in order is checked on the upgrade above). Under Wine a program started a second time in
    // a prefix ends on that request, but Wine's Unix process for it stays, and Wine lets a
    // running program's files be removed, so that process is not waited for here. The
    // uninstaller copies itself away and returns at once; the copy does the work.
    QVERIFY(m_program && m_program->state() == QProcess::Running);
    const WinePrefix::Result uninstall = m_wine->run(
        {installFolder() + QStringLiteral("/uninstall.exe"), QStringLiteral("/S")}, 120000);
    QVERIFY2(uninstall.finished && uninstall.exitCode == 0, qPrintable(uninstall.text()));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(installFolder()), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(!answersDiscovery(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(registryValues(QString::fromLatin1(uninstallKey)).isEmpty(), 30000);

    QVERIFY(
        !registryValues(QString::fromLatin1(runKey)).contains(QStringLiteral("KelvoRemoteServer")));
    QVERIFY(!QFile::exists(startMenuEntry()));
    // The user's settings and the browser's pairing stay for a later install.
    QCOMPARE(
        registryValues(QString::fromLatin1(settingsKey)).value(QStringLiteral("trustedPhones")),
        m_settingsBefore);
    QVERIFY(QFileInfo(browserFolder).isDir());
}

REMOTE_XVFB_TEST_MAIN(TestWineInstaller, 1920, 1080)
#include "tst_wine_installer.moc"
