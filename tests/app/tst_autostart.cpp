#include "XdgAutostartStore.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the Exec= value back the way a desktop session does: first the string-value
// escapes, then the quoting rules of the Exec key. Returns the argument vector.
QStringList parseExecLine(const QString &entry)
{
    QString value;
    for (const QString &line : entry.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Exec=")))
            value = line.mid(5);
    }
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == u's')
                unescaped += u' ';
            else if (next == u'n')
                unescaped += u'\n';
            else if (next == u't')
                unescaped += u'\t';
            else if (next == u'r')
                unescaped += u'\r';
            else
                unescaped += next; // "\\"
        } else {
            unescaped += value[i];
        }
    }
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool inArg = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (inQuotes) {
            if (c == u'\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
            inArg = true;
        } else if (c == u' ') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg)
        args << current;
    // A literal percent sign is written doubled, since % starts a field code.
    for (QString &arg : args)
        arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString keyValue(const QString &entry, const QString &key)
{
    for (const QString &line : entry.split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void enableWritesEntryThatRunsPathMinimized_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/KelvoRemoteServer");
        QTest::newRow("blanks") << QStringLiteral("/home/ann/My Apps/Kelvo Remote/server");
        QTest::newRow("quotes") << QStringLiteral("/opt/\"quoted\" dir/it's here/server");
        QTest::newRow("shell characters")
            << QStringLiteral("/opt/$HOME/`id`/back\\slash/100%/a;b&c|d/server");
        QTest::newRow("non-ASCII") << QStringLiteral("/home/jos\u00e9/\u30c6\u30b9\u30c8/server");
    }
    void enableWritesEntryThatRunsPathMinimized()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        XdgAutostartStore store(dir.path() + QStringLiteral("/autostart"));
        QVERIFY(!store.contains());
        store.enable(path);
        QVERIFY(store.contains());
        const QString entry = readAll(store.entryPath());
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(entry.contains(QStringLiteral("\nType=Application\n")));
        QCOMPARE(parseExecLine(entry), (QStringList{path, QStringLiteral("--minimized")}));
    }

    void enableReplacesOldEntry()
    {
        QTemporaryDir dir;
        XdgAutostartStore store(dir.path());
        store.enable(QStringLiteral("/old/place/server"));
        store.enable(QStringLiteral("/new/place/server"));
        QCOMPARE(parseExecLine(readAll(store.entryPath())),
                 (QStringList{QStringLiteral("/new/place/server"), QStringLiteral("--minimized")}));
    }

    void disableRemovesEntryAndToleratesAbsence()
    {
        QTemporaryDir dir;
        XdgAutostartStore store(dir.path());
        store.disable(); // nothing there: nothing happens
        QVERIFY(!store.contains());
        store.enable(QStringLiteral("/usr/bin/server"));
        store.disable();
        QVERIFY(!store.contains());
        QVERIFY(!QFile::exists(store.entryPath()));
    }

    // Desktops match a running program to its menu entry by the entry's name and show the
    // log-on entry with its name and icon: both entries must say the same.
    void entryMatchesMenuEntry_data()
    {
        QTest::addColumn<QString>("key");
        for (const char *key : {"Name", "GenericName", "Comment", "Icon", "Terminal", "Type"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void entryMatchesMenuEntry()
    {
        QFETCH(QString, key);
        const QString menu = readAll(QStringLiteral(REMOTE_MENU_ENTRY));
        QVERIFY2(!menu.isEmpty(), REMOTE_MENU_ENTRY);
        QTemporaryDir dir;
        XdgAutostartStore store(dir.path());
        store.enable(QStringLiteral("/usr/bin/KelvoRemoteServer"));
        QCOMPARE(QFileInfo(store.entryPath()).fileName(),
                 QFileInfo(QStringLiteral(REMOTE_MENU_ENTRY)).fileName());
        const QString entry = readAll(store.entryPath());
        QVERIFY(!keyValue(menu, key).isEmpty());
        QCOMPARE(keyValue(entry, key), keyValue(menu, key));
        QCOMPARE(QFileInfo(parseExecLine(entry).value(0)).fileName(), parseExecLine(menu).value(0));
    }

    void entryPassesDesktopFileValidate()
    {
        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
        QTemporaryDir dir;
        XdgAutostartStore store(dir.path());
        store.enable(QStringLiteral("/opt/My Apps/KelvoRemoteServer"));
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validator, {store.entryPath()});
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    }

    // An entry written under the name that earlier versions used still counts as enabled, and
    // is replaced or removed with the current one.
    void legacyEntryIsSeenAndReplaced_data()
    {
        QTest::addColumn<bool>("enableAfterwards");
        QTest::newRow("enable writes the new name") << true;
        QTest::newRow("disable removes both") << false;
    }
    void legacyEntryIsSeenAndReplaced()
    {
        QFETCH(bool, enableAfterwards);
        QTemporaryDir dir;
        XdgAutostartStore store(dir.path());
        writeFile(store.legacyEntryPath(), "[Desktop Entry]\nType=Application\nName=Kelvo Remote "
                                           "Server\nExec=/usr/bin/KelvoRemoteServer --minimized\n");
        QVERIFY(store.contains());
        if (enableAfterwards) {
            store.enable(QStringLiteral("/usr/bin/KelvoRemoteServer"));
            QVERIFY(QFile::exists(store.entryPath()));
        } else {
            store.disable();
            QVERIFY(!QFile::exists(store.entryPath()));
        }
        QVERIFY(!QFile::exists(store.legacyEntryPath()));
        QCOMPARE(store.contains(), enableAfterwards);
    }

    void defaultDirectoryFollowsXdgConfigHome()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", "/tmp/some-config");
        QCOMPARE(XdgAutostartStore::defaultDirectory(),
                 QStringLiteral("/tmp/some-config/autostart"));
        qputenv("XDG_CONFIG_HOME", "relative/ignored");
        QCOMPARE(XdgAutostartStore::defaultDirectory(),
                 QDir::homePath() + QStringLiteral("/.config/autostart"));
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(XdgAutostartStore::defaultDirectory(),
                 QDir::homePath() + QStringLiteral("/.config/autostart"));
        if (!saved.isNull())
            qputenv("XDG_CONFIG_HOME", saved);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
