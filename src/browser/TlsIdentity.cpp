/*
 * Makes a self-signed TLS server certificate with its key, takes such a pair back from PEM text,
 * and answers questions about a certificate. make() builds the certificate in OpenSSL's own
 * structures and signs it once complete; fromPem() accepts a pair only if both parts parse and
 * belong together. Either way the result holds PEM text alone, which certificate() and
 * privateKey() turn into Qt's types at each call. Owning pointers free the OpenSSL objects on an
 * early return, and failWith() reports a failed OpenSSL call and clears the error queue.
 */
#include "TlsIdentity.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QList>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace {

template <auto release> struct TlsRelease
{
    template <typename T> void operator()(T *object) const { release(object); }
};
template <typename T, auto release> using TlsOwned = std::unique_ptr<T, TlsRelease<release>>;

using CertificatePtr = TlsOwned<X509, X509_free>;
using KeyPtr = TlsOwned<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = TlsOwned<BIO, BIO_free_all>;
using BignumPtr = TlsOwned<BIGNUM, BN_free>;
using NamesPtr = TlsOwned<GENERAL_NAMES, GENERAL_NAMES_free>;
using NamePtr = TlsOwned<GENERAL_NAME, GENERAL_NAME_free>;
using TextPtr = TlsOwned<ASN1_IA5STRING, ASN1_IA5STRING_free>;
using OctetsPtr = TlsOwned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using ExtensionPtr = TlsOwned<X509_EXTENSION, X509_EXTENSION_free>;

// Reads and empties the thread's OpenSSL error queue: a stale entry left there would be taken
// for the error of whatever the TLS socket on this thread does next.
std::nullopt_t failWith(QString *error, const char *what)
{
    QString reason;
    if (const unsigned long code = ERR_peek_last_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = QStringLiteral(": ") + QString::fromLatin1(text);
    }
    ERR_clear_error();
    if (error)
        *error = QString::fromLatin1(what) + reason;
    return std::nullopt;
}

QByteArray bioBytes(BIO *bio)
{
    BUF_MEM *memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    if (!memory)
        return {};
    // A copy, since the memory belongs to the BIO and goes when that is freed.
    return QByteArray(memory->data, qsizetype(memory->length));
}

// Read-only memory, so the PEM text is parsed where it lies.
BioPtr readBio(const QByteArray &bytes)
{
    return BioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// A password callback that has none: the default one would prompt on the terminal for an
// encrypted key, which we never write.
int noPassword(char *, int, int, void *)
{
    // A negative result tells OpenSSL that there is no password, so an encrypted key fails to
    // parse.
    return -1;
}

// An address as the certificate names it: IPv4 in its own form even when given as IPv4-mapped
// IPv6, and no IPv6 scope, since browsers compare the bare bytes of the address they dialled.
std::optional<QHostAddress> sanAddress(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    address.setScopeId({});
    return address;
}

// The addresses to name, each once.
bool sanAddresses(const QStringList &texts, QList<QHostAddress> *out, QString *error)
{
    *out = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    for (const QString &text : texts) {
        const std::optional<QHostAddress> address = sanAddress(text);
        if (!address) {
            if (error)
                *error = QStringLiteral("not an IP address: ") + text;
            return false;
        }
        if (!out->contains(*address))
            out->append(*address);
    }
    return true;
}

bool pushName(GENERAL_NAMES *names, NamePtr name)
{
    // On success the stack owns the name, so the pointer lets go of it below; on failure the
    // pointer still frees it.
    if (!sk_GENERAL_NAME_push(names, name.get()))
        return false;
    name.release();
    return true;
}

bool addDnsName(GENERAL_NAMES *names, const char *dns)
{
    NamePtr name(GENERAL_NAME_new());
    TextPtr text(ASN1_IA5STRING_new());
    if (!name || !text || !ASN1_STRING_set(text.get(), dns, -1))
        return false;
    // The set0 call takes over the text, hence release(); from here on, freeing the name frees the
    // text too.
    GENERAL_NAME_set0_value(name.get(), GEN_DNS, text.release());
    return pushName(names, std::move(name));
}

bool addIpName(GENERAL_NAMES *names, const QHostAddress &address)
{
    unsigned char bytes[16];
    int length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(v4 >> (24 - 8 * i));
        length = 4;
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        for (int i = 0; i < 16; ++i)
            bytes[i] = v6[i];
        length = 16;
    }
    NamePtr name(GENERAL_NAME_new());
    OctetsPtr octets(ASN1_OCTET_STRING_new());
    if (!name || !octets || !ASN1_OCTET_STRING_set(octets.get(), bytes, length))
        return false;
    GENERAL_NAME_set0_value(name.get(), GEN_IPADD, octets.release());
    return pushName(names, std::move(name));
}

bool addConfiguredExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, as it signs itself. There is no
    // configuration database, so `value` has to be complete in itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the extension here is still ours to free; -1 appends it.
    return extension && X509_add_ext(certificate, extension.get(), -1);
}

bool addSubjectAltNames(X509 *certificate, const QList<QHostAddress> &addresses)
{
    NamesPtr names(GENERAL_NAMES_new());
    if (!names || !addDnsName(names.get(), "localhost"))
        return false;
    for (const QHostAddress &address : addresses) {
        if (!addIpName(names.get(), address))
            return false;
    }
    // The names are encoded into the certificate, not handed over, so `names` is still freed here.
    // The 0 leaves the extension non-critical.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0,
                             X509V3_ADD_DEFAULT) == 1;
}

bool setRandomSerial(X509 *certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Sixteen octets in DER whatever the draw: the top bit clear, so no sign octet is added,
    // and the next one set, so the number is never zero nor shorter.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
    BignumPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate));
}

} // namespace

TlsIdentity::TlsIdentity(QByteArray certificatePem, QByteArray privateKeyPem)
    : m_certificatePem(std::move(certificatePem)), m_privateKeyPem(std::move(privateKeyPem))
{}

std::optional<TlsIdentity> TlsIdentity::make(const QStringList &ipAddresses, QString *error)
{
    return make(ipAddresses, QDateTime::currentDateTimeUtc(), error);
}

std::optional<TlsIdentity> TlsIdentity::make(const QStringList &ipAddresses, const QDateTime &now,
                                             QString *error)
{
    QList<QHostAddress> addresses;
    if (!sanAddresses(ipAddresses, &addresses, error))
        return std::nullopt;

    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return failWith(error, "could not make an EC P-256 key");

    CertificatePtr certificate(X509_new());
    if (!certificate || !X509_set_version(certificate.get(), X509_VERSION_3) ||
        !setRandomSerial(certificate.get()))
        return failWith(error, "could not start a certificate");

    // Points into the certificate, so the entry added below changes it directly and nothing is to
    // be freed. Using the same name as issuer is what makes the certificate self-issued.
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8();
    if (!X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1,
                                    0) ||
        !X509_set_issuer_name(certificate.get(), subject))
        return failWith(error, "could not name the certificate");

    // Both ends count from `now`. The start lies backdatedDays before it, so a device whose clock
    // runs a little slow still accepts the certificate; the end is moved back equally, which keeps
    // the whole span at validityDays. With 2 and 100, say, it would run from 2 days before to 98
    // after.
    time_t start = time_t(now.toSecsSinceEpoch());
    if (!X509_time_adj_ex(X509_getm_notBefore(certificate.get()), -backdatedDays, 0, &start) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validityDays - backdatedDays, 0,
                          &start))
        return failWith(error, "could not set the certificate's validity");

    if (!X509_set_pubkey(certificate.get(), key.get()))
        return failWith(error, "could not put the key in the certificate");

    // What browsers require of a server certificate: not a CA, a key that signs the handshake,
    // meant for TLS servers, and every name it is reached by in subjectAltName (the common name
    // is no longer read).
    if (!addConfiguredExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addConfiguredExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
        !addConfiguredExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        !addSubjectAltNames(certificate.get(), addresses))
        return failWith(error, "could not add the certificate's extensions");

    // Signed after everything else is set, since the signature covers all of it and a later change
    // would make it invalid. The call returns the signature's size, so success is a positive
    // number and not just 1.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return failWith(error, "could not sign the certificate");

    BioPtr certificateOut(BIO_new(BIO_s_mem()));
    BioPtr keyOut(BIO_new(BIO_s_mem()));
    // Without a cipher or password the key is written unencrypted, which fromPem() needs, as it
    // has no password to give.
    if (!certificateOut || !keyOut ||
        !PEM_write_bio_X509(certificateOut.get(), certificate.get()) ||
        !PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return failWith(error, "could not write the certificate and key as PEM");

    return TlsIdentity(bioBytes(certificateOut.get()), bioBytes(keyOut.get()));
}

std::optional<TlsIdentity> TlsIdentity::fromPem(const QByteArray &certificatePem,
                                                const QByteArray &privateKeyPem, QString *error)
{
    BioPtr certificateIn = readBio(certificatePem);
    BioPtr keyIn = readBio(privateKeyPem);
    if (!certificateIn || !keyIn)
        return failWith(error, "out of memory");
    CertificatePtr certificate(
        PEM_read_bio_X509(certificateIn.get(), nullptr, &noPassword, nullptr));
    if (!certificate)
        return failWith(error, "the certificate does not parse");
    KeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, &noPassword, nullptr));
    if (!key)
        return failWith(error, "the private key does not parse");
    // A crash between writing the two files leaves a certificate with another key.
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        return failWith(error, "the private key is not the certificate's");
    // Clears whatever the successful parsing may have left in the queue, for the same reason as in
    // failWith().
    ERR_clear_error();
    return TlsIdentity(certificatePem, privateKeyPem);
}

QString TlsIdentity::fingerprintSha256(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return {};
    // Two digits to a byte, joined by colons: the bytes 0xab 0x0f become "AB:0F".
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool TlsIdentity::namesAddresses(const QSslCertificate &certificate, const QStringList &ipAddresses)
{
    QList<QHostAddress> named;
    const auto names = certificate.subjectAlternativeNames();
    // The map can hold several values under one key, side by side, so the loop starts at the first
    // IP entry and stops where the key changes.
    for (auto it = names.constFind(QSsl::IpAddressEntry);
         it != names.constEnd() && it.key() == QSsl::IpAddressEntry; ++it)
        named.append(QHostAddress(it.value()));
    for (const QString &text : ipAddresses) {
        // Normalised the way make() does it, so that like is compared with like. Text that is no
        // address counts as not named; an empty list gives true.
        const std::optional<QHostAddress> address = sanAddress(text);
        if (!address || !named.contains(*address))
            return false;
    }
    return true;
}

QSslCertificate TlsIdentity::certificate() const
{
    return QSslCertificate(m_certificatePem, QSsl::Pem);
}

QSslKey TlsIdentity::privateKey() const
{
    // Qt has to be told the algorithm along with the text, and Ec matches the P-256 key that
    // make() creates.
    return QSslKey(m_privateKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
}
