#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

constexpr QFileDevice::Permissions ownerReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder = ownerReadWrite | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions groupOrOthers =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

bool PrivateFiles::makeFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        if (!QDir().mkpath(parent)) {
            *error = QStringLiteral("cannot create the folder ") + parent;
            return false;
        }
        // The mode is given to mkdir itself: there is no moment when the folder is open to others.
        if (!QDir().mkdir(path, ownerOnlyFolder) && !QFileInfo(path).isDir()) {
            *error = QStringLiteral("cannot create the folder ") + path;
            return false;
        }
    }
    if (!onlyOwnerMayUse(path) && !QFile::setPermissions(path, ownerOnlyFolder)) {
        *error = QStringLiteral("cannot make the folder private: ") + path;
        return false;
    }
    return true;
}

bool PrivateFiles::onlyOwnerMayUse(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !(info.permissions() & groupOrOthers);
}

// The mode is given to open() itself, which the umask can only narrow.
bool PrivateFiles::createNew(const QString &path, QFile &file)
{
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerReadWrite);
}

// QFile::rename never replaces an existing file; rename(2) does, in one step.
bool PrivateFiles::replace(const QString &fresh, const QString &path)
{
    return std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) ==
           0;
}
