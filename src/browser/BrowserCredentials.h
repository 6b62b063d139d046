#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <optional>

// What the browser transport keeps between runs, in a folder only this user can enter: the TLS
// certificate and key the browser accepted once, and the pairing secret carried in the QR code.
// Every file is written to a new owner-only file beside it and renamed over the old one, so no
// other user can ever read a key or secret and a crash never leaves half a file in its place.
class BrowserCredentials
{
public:
    static inline const QString certificateFileName = QStringLiteral("certificate.pem");
    static inline const QString privateKeyFileName = QStringLiteral("private-key.pem");
    static inline const QString secretFileName = QStringLiteral("pairing-secret");
    // Random bytes behind a secret: 256 bits, 43 characters of URL-safe base64.
    static constexpr int secretBytes = 32;
    // A stored secret shorter than this many characters (128 bits) is replaced.
    static constexpr int minSecretChars = 22;
    // A certificate that ends within this many days is remade at the next start, so that it
    // does not expire under a browser in the middle of a session.
    static constexpr int renewBeforeExpiryDays = 30;

    // Loads the credentials kept in `directory`, making whatever is missing or unusable: the
    // certificate is remade when either file is missing, unreadable or does not parse, when the
    // key is not the certificate's or others could read it, when the certificate has expired,
    // and when it does not name one of `ipAddresses`. Nothing on failure, with the reason in
    // `error`.
    static std::optional<BrowserCredentials>
    loadOrCreate(const QString &directory, const QStringList &ipAddresses, QString *error);

    QSslCertificate certificate() const { return m_certificate; }
    QSslKey privateKey() const { return m_privateKey; }
    // The certificate's SHA-256 fingerprint, as a browser shows it.
    QString fingerprint() const { return m_fingerprint; }
    // The pairing secret, URL-safe base64 without padding.
    QByteArray secret() const { return m_secret; }
    // Replaces the secret, so that no browser paired before can pair again. The new one is in
    // use at once even when it could not be stored (false, with the reason in `error`); the
    // old one then comes back at the next start.
    bool renewSecret(QString *error = nullptr);

private:
    BrowserCredentials() = default;

    QString m_directory;
    QSslCertificate m_certificate;
    QSslKey m_privateKey;
    QString m_fingerprint;
    QByteArray m_secret;
};
