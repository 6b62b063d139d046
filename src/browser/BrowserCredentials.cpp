#include "BrowserCredentials.h"

#include "PrivateFiles.h"
#include "TlsIdentity.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

namespace {

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// Everything else relies on this folder: nobody but its owner can open a file in it, whatever
// the file's own mode.
bool makePrivateFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return fail(error, QStringLiteral("not a folder: ") + path);
    QString reason;
    return PrivateFiles::makeFolder(path, &reason) || fail(error, reason);
}

// A new owner-only file renamed over `path`. A torn write after a crash is left in the ".new" file
// or, at worst, found unparseable at the next load and remade.
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString fresh = path + QStringLiteral(".new");
    QFile::remove(fresh);
    QFile file;
    if (!PrivateFiles::createNew(fresh, file))
        return fail(error, QStringLiteral("cannot create ") + fresh + QStringLiteral(": ") +
                               file.errorString());
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || !PrivateFiles::replace(fresh, path)) {
        QFile::remove(fresh);
        return fail(error, QStringLiteral("cannot write ") + path);
    }
    return true;
}

// Empty when the file is missing, readable by others, or not a whole secret.
QByteArray readSecret(const QString &path)
{
    QFile file(path);
    if (!PrivateFiles::onlyOwnerMayUse(path) || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray secret = file.read(1024).trimmed();
    if (secret.size() < BrowserCredentials::minSecretChars)
        return {};
    for (const char c : secret) {
        const bool base64Url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!base64Url)
            return {};
    }
    return secret;
}

QByteArray makeSecret()
{
    QByteArray random(BrowserCredentials::secretBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), int(random.size())) != 1)
        return {};
    const QByteArray secret =
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    random.fill('\0');
    return secret;
}

// The stored pair when it can still be used as it is; otherwise nothing, with the reason (never
// any of the key) in `why`.
std::optional<TlsIdentity> loadIdentity(const QDir &folder, const QStringList &ipAddresses,
                                        QString *why)
{
    const QString keyPath = folder.filePath(BrowserCredentials::privateKeyFileName);
    QFile certificateFile(folder.filePath(BrowserCredentials::certificateFileName));
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no stored certificate and key");
        return std::nullopt;
    }
    if (!PrivateFiles::onlyOwnerMayUse(keyPath)) {
        *why = QStringLiteral("the stored key was open to other users");
        return std::nullopt;
    }
    std::optional<TlsIdentity> identity =
        TlsIdentity::fromPem(certificateFile.readAll(), keyFile.readAll(), why);
    if (!identity)
        return std::nullopt;
    const QSslCertificate certificate = identity->certificate();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (certificate.isNull() || identity->privateKey().isNull()) {
        *why = QStringLiteral("the stored certificate or key cannot be used for TLS");
        return std::nullopt;
    }
    if (certificate.effectiveDate() > now ||
        certificate.expiryDate() <= now.addDays(BrowserCredentials::renewBeforeExpiryDays)) {
        *why = QStringLiteral("the stored certificate has expired or is about to");
        return std::nullopt;
    }
    if (!TlsIdentity::namesAddresses(certificate, ipAddresses)) {
        *why = QStringLiteral("the stored certificate does not name this computer's addresses");
        return std::nullopt;
    }
    return identity;
}

} // namespace

std::optional<BrowserCredentials> BrowserCredentials::loadOrCreate(const QString &directory,
                                                                   const QStringList &ipAddresses,
                                                                   QString *error)
{
    const QString path = QDir::cleanPath(QDir(directory).absolutePath());
    if (!makePrivateFolder(path, error))
        return std::nullopt;
    const QDir folder(path);

    QString why;
    std::optional<TlsIdentity> identity = loadIdentity(folder, ipAddresses, &why);
    if (!identity) {
        // A new certificate is one the browser has not accepted: it warns once more, and the
        // fingerprint shown changes with it.
        qDebug().noquote() << "Browser certificate made anew:" << why;
        identity = TlsIdentity::make(ipAddresses, error);
        if (!identity ||
            !writePrivateFile(folder.filePath(privateKeyFileName), identity->privateKeyPem(),
                              error) ||
            !writePrivateFile(folder.filePath(certificateFileName), identity->certificatePem(),
                              error))
            return std::nullopt;
    }

    BrowserCredentials credentials;
    credentials.m_directory = path;
    credentials.m_certificate = identity->certificate();
    credentials.m_privateKey = identity->privateKey();
    if (credentials.m_certificate.isNull() || credentials.m_privateKey.isNull()) {
        fail(error, QStringLiteral("Qt's TLS cannot read the certificate or key"));
        return std::nullopt;
    }
    credentials.m_fingerprint = TlsIdentity::fingerprintSha256(credentials.m_certificate);

    credentials.m_secret = readSecret(folder.filePath(secretFileName));
    if (credentials.m_secret.isEmpty() && !credentials.renewSecret(error))
        return std::nullopt;
    return credentials;
}

bool BrowserCredentials::renewSecret(QString *error)
{
    const QByteArray secret = makeSecret();
    if (secret.isEmpty())
        return fail(error, QStringLiteral("no random bytes for a pairing secret"));
    m_secret = secret;
    return writePrivateFile(QDir(m_directory).filePath(secretFileName), secret, error);
}
