#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <optional>

// The server's side of the browser's TLS: a self-signed certificate and its private key, both as
// PEM. Nobody vouches for the certificate; the browser trusts it because the user accepts it
// once, and the fingerprint shown on the PC is how a careful user can tell it is ours.
class TlsIdentity
{
public:
    static inline const QString commonName = QStringLiteral("Kelvo Remote Server");
    // Apple's platforms refuse any TLS server certificate valid for longer than this, even one
    // the user chose to trust; other browsers keep their shorter limits for publicly trusted
    // certificates.
    static constexpr int validityDays = 825;
    // The start lies this far back, so a phone whose clock runs behind the PC's still sees a
    // certificate that is already valid.
    static constexpr int backdatedDays = 1;

    // A new key (EC P-256) and a certificate for it naming localhost, the loopback addresses and
    // `ipAddresses`, valid from `now` minus backdatedDays for validityDays. Nothing on failure,
    // with the reason in `error`.
    static std::optional<TlsIdentity> make(const QStringList &ipAddresses, QString *error);
    static std::optional<TlsIdentity> make(const QStringList &ipAddresses, const QDateTime &now,
                                           QString *error);
    // A pair read back from storage: both must parse and the key must be the certificate's.
    static std::optional<TlsIdentity> fromPem(const QByteArray &certificatePem,
                                              const QByteArray &privateKeyPem, QString *error);

    // Whether the certificate's subjectAltName holds each of `ipAddresses`, so that a browser
    // dialling any of them accepts it.
    static bool namesAddresses(const QSslCertificate &certificate, const QStringList &ipAddresses);
    // Colon-separated upper-case hex pairs of the SHA-256 digest, as browsers show it.
    static QString fingerprintSha256(const QSslCertificate &certificate);

    QByteArray certificatePem() const { return m_certificatePem; }
    QByteArray privateKeyPem() const { return m_privateKeyPem; }
    QSslCertificate certificate() const;
    QSslKey privateKey() const;

private:
    TlsIdentity(QByteArray certificatePem, QByteArray privateKeyPem);

    QByteArray m_certificatePem;
    QByteArray m_privateKeyPem;
};
