/*
 * Autostart is on exactly when the named value exists; contains() looks for its presence and
 * ignores what it holds.
 */
#include "RegistryAutostartStore.h"

#include <QDir>
#include <QSettings>

bool RegistryAutostartStore::contains() const
{
    const QSettings settings(QString::fromLatin1(runKey), QSettings::NativeFormat);
    return settings.contains(QString::fromLatin1(valueName));
}

void RegistryAutostartStore::enable(const QString &programPath)
{
    QSettings settings(QString::fromLatin1(runKey), QSettings::NativeFormat);
    // The quotes keep a path with spaces whole: C:/My Apps/a.exe becomes "C:\My Apps\a.exe"
    // --minimized.
    const QString command =
        QStringLiteral("\"%1\" --minimized").arg(QDir::toNativeSeparators(programPath));
    settings.setValue(QString::fromLatin1(valueName), QVariant(command));
    settings.sync();
}

void RegistryAutostartStore::disable()
{
    QSettings settings(QString::fromLatin1(runKey), QSettings::NativeFormat);
    settings.remove(QString::fromLatin1(valueName));
    settings.sync();
}
