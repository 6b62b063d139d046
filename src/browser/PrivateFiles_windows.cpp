#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <vector>

namespace {

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path)).toStdWString();
}

// The SID the program runs as, copied out of its token.
std::vector<unsigned char> currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    if (!CopySid(DWORD(copy.size()), copy.data(), sid))
        return {};
    return copy;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};

} // namespace

// A protected access list of one entry: this user, full control, inherited by everything made
// inside. The entries the folder had from its parent are dropped.
bool PrivateFiles::makeFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        *error = QStringLiteral("not a folder: ") + path;
        return false;
    }
    if (!QDir().mkpath(path)) {
        *error = QStringLiteral("cannot create the folder ") + path;
        return false;
    }
    std::vector<unsigned char> user = currentUser();
    if (user.empty()) {
        *error = QStringLiteral("cannot tell which user this is");
        return false;
    }
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
    PACL list = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS) {
        *error = QStringLiteral("cannot make the folder private: ") + path;
        return false;
    }
    const std::unique_ptr<ACL, LocalFreer> owned(list);
    std::wstring native = nativePath(path);
    if (SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, list, nullptr) != ERROR_SUCCESS) {
        *error = QStringLiteral("cannot make the folder private: ") + path;
        return false;
    }
    return true;
}

// Private when every entry that grants anything names this user, or the system and the
// administrators, who can read every file anyway.
bool PrivateFiles::onlyOwnerMayUse(const QString &path)
{
    std::wstring native = nativePath(path);
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    // No list at all lets everyone in.
    if (!list)
        return false;
    std::vector<unsigned char> user = currentUser();
    if (user.empty())
        return false;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(list, i, &entry))
            return false;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart;
        if (!EqualSid(sid, user.data()) && !isWellKnown(sid, WinLocalSystemSid) &&
            !isWellKnown(sid, WinBuiltinAdministratorsSid) && !isWellKnown(sid, WinCreatorOwnerSid))
            return false;
    }
    return true;
}

// The folder's list is inherited by the new file.
bool PrivateFiles::createNew(const QString &path, QFile &file)
{
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool PrivateFiles::replace(const QString &fresh, const QString &path)
{
    return MoveFileExW(nativePath(fresh).c_str(), nativePath(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}
