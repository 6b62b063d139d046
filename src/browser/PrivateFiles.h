#pragma once

#include <QString>

class QFile;

// Files only this user may open: the browser's key and pairing secret live in such a folder.
// POSIX keeps it in the modes (a 0700 folder, 0600 files); Windows in the folder's access list,
// which grants this user alone and is inherited by every file made inside it.
namespace PrivateFiles {
// Makes `path` (and its parents) when missing and closes it to everyone but its owner, also
// when it already existed, since an older version or a user may have made it.
bool makeFolder(const QString &path, QString *error);
// Whether nobody but the owner may read or change the file (false when it is missing).
bool onlyOwnerMayUse(const QString &path);
// Creates a new file for writing that only the owner may open; false when it exists already.
bool createNew(const QString &path, QFile &file);
// Puts `fresh` in the place of `path` in one step, replacing what was there.
bool replace(const QString &fresh, const QString &path);
} // namespace PrivateFiles
