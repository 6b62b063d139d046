#include "XdgAutostartStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

XdgAutostartStore::XdgAutostartStore(const QString &directory) : m_directory(directory) {}

QString XdgAutostartStore::defaultDirectory()
{
    // The base directory spec ignores a relative XDG_CONFIG_HOME.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = QDir::isAbsolutePath(configHome)
                             ? configHome
                             : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString XdgAutostartStore::entryPath() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(fileName);
}

QString XdgAutostartStore::legacyEntryPath() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(legacyFileName);
}

bool XdgAutostartStore::contains() const
{
    return QFile::exists(entryPath()) || QFile::exists(legacyEntryPath());
}

QString XdgAutostartStore::execValue(const QString &programPath)
{
    // Inside a quoted argument, ", `, $ and \ take a backslash; % starts a field code and
    // is doubled. The whole value is then a string value, whose own escaping doubles
    // every backslash again.
    QString quoted;
    quoted.reserve(programPath.size() + 8);
    for (const QChar c : programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    QString value = QStringLiteral("\"%1\" --minimized").arg(quoted);
    value.replace(u'\\', QStringLiteral("\\\\"));
    // Line breaks cannot stand in a value; a path holding one is written escaped.
    value.replace(u'\n', QStringLiteral("\\n"));
    value.replace(u'\r', QStringLiteral("\\r"));
    value.replace(u'\t', QStringLiteral("\\t"));
    return value;
}

void XdgAutostartStore::enable(const QString &programPath)
{
    if (!QDir().mkpath(m_directory))
        return;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // The menu entry's keys (resources/linux), with this program's own path and --minimized.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Kelvo Remote Server\n"
                                         "GenericName=Phone Remote Control Server\n"
                                         "Comment=Lets a phone drive this computer\n"
                                         "Exec=%1\n"
                                         "Icon=com.kelvolabs.RemoteServer\n"
                                         "Terminal=false\n"
                                         "StartupNotify=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(programPath));
    file.write(entry.toUtf8());
    if (file.commit())
        QFile::remove(legacyEntryPath());
}

void XdgAutostartStore::disable()
{
    QFile::remove(entryPath());
    QFile::remove(legacyEntryPath());
}
