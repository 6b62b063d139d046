/*
 * Checks TlsIdentity from three sides: the certificate as Qt reads it, the same PEM as OpenSSL
 * reads it, and its use in a TLS handshake over loopback. Identities come from makeOrFail() where
 * the test is not about failure, and parsed() turns their PEM into an OpenSSL object for the
 * fields that need one. The class holds no state, so each test makes its own identity and none
 * depends on what another left behind.
 */
#include "TlsIdentity.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <set>

namespace {

// The deleter of Certificate. OpenSSL's objects have to go back through X509_free, and a failed
// QVERIFY leaves a test by an early return, so the release must not depend on reaching the end of
// the function.
struct X509Release
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Release>;

// The certificate as OpenSSL itself reads it, to check the fields Qt does not show.
Certificate parsed(const QByteArray &pem)
{
    // The BIO reads pem's own bytes without copying them, so pem has to outlive it; here both uses
    // end before the function returns.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // Null when the PEM holds no readable certificate. The parsed object keeps nothing of the BIO,
    // which can therefore be freed at once.
    Certificate certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return certificate;
}

// The -1 starts the search before the first extension. A missing extension gives a negative index
// and so false, the same answer as for one that is present but not critical.
bool isCritical(X509 *certificate, int nid)
{
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, index)) == 1;
}

// Passing each entry through QHostAddress gives it one canonical spelling, so two ways of writing
// the same IPv6 address compare equal. The set leaves the order of the entries out of the
// comparison.
std::set<QString> ipEntries(const QSslCertificate &certificate)
{
    std::set<QString> out;
    const auto names = certificate.subjectAlternativeNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (it.key() == QSsl::IpAddressEntry)
            out.insert(QHostAddress(it.value()).toString());
    }
    return out;
}

// Ends the whole run with qFatal, since QVERIFY returns without a value and so cannot be used in a
// function that returns one.
TlsIdentity makeOrFail(const QStringList &addresses = {})
{
    QString error;
    std::optional<TlsIdentity> identity = TlsIdentity::make(addresses, &error);
    if (!identity)
        qFatal("no identity: %s", qPrintable(error));
    return *identity;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table for the slot of the same name, which then runs once for each
// row.
class TestTlsIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void make_selfSignedServerCertificate();
    void make_namesLoopbackAndGivenAddresses_data();
    void make_namesLoopbackAndGivenAddresses();
    void make_notAnAddress_fails_data();
    void make_notAnAddress_fails();
    void make_validFor825DaysFromADayBack();
    void make_serialsAreRandom();
    void fromPem_acceptsOnlyAMatchingPair_data();
    void fromPem_acceptsOnlyAMatchingPair();
    void fingerprintSha256_isTheDigestAsBrowsersShowIt();
    void handshake_clientTrustingTheCertificate_data();
    void handshake_clientTrustingTheCertificate();
};

// When this slot fails Qt Test runs none of the others, so a missing backend shows up once as the
// cause and not as a failure in each test.
void TestTlsIdentity::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
}

void TestTlsIdentity::make_selfSignedServerCertificate()
{
    const TlsIdentity identity = makeOrFail({QStringLiteral("192.0.2.7")});
    const QSslCertificate certificate = identity.certificate();
    QVERIFY(!certificate.isNull());
    // A name may hold several common names, so Qt returns a list; comparing with a list of one
    // also demands that there is exactly one.
    QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName),
             QStringList{TlsIdentity::commonName});
    QCOMPARE(certificate.issuerInfo(QSslCertificate::CommonName),
             QStringList{TlsIdentity::commonName});
    QVERIFY(!identity.privateKey().isNull());
    // Qt tells only the kind of key and its size, and several curves have 256 bits. The group name
    // read through OpenSSL below settles which one it is.
    QCOMPARE(identity.privateKey().algorithm(), QSsl::Ec);
    QCOMPARE(identity.privateKey().length(), 256);

    const Certificate x509 = parsed(identity.certificatePem());
    QVERIFY(x509);
    // Signed with its own key. (QSslCertificate::isSelfSigned() says false: it asks
    // X509_check_issued, which also wants the keyCertSign usage that only a CA may have.)
    QCOMPARE(X509_self_signed(x509.get(), 1), 1);
    // The cast matches the function's return type, as QCOMPARE wants the same type on both sides.
    QCOMPARE(X509_get_version(x509.get()), long(X509_VERSION_3));
    QCOMPARE(X509_get_signature_nid(x509.get()), NID_ecdsa_with_SHA256);
    char group[64] = {};
    QVERIFY(EVP_PKEY_get_group_name(X509_get0_pubkey(x509.get()), group, sizeof group, nullptr));
    QCOMPARE(QByteArray(group), QByteArray("prime256v1"));

    // Not a CA, a handshake-signing key, for TLS servers: each as OpenSSL reads it.
    QVERIFY(X509_get_extension_flags(x509.get()) & EXFLAG_BCONS);
    // X509_check_ca has several nonzero answers for different kinds of CA, and 0 alone means none.
    // The flag tested above shows that the basic constraints are really present.
    QCOMPARE(X509_check_ca(x509.get()), 0);
    QVERIFY(isCritical(x509.get(), NID_basic_constraints));
    // Equality, not a test of one bit, so any further usage fails. A missing extension fails too,
    // since OpenSSL then reports all bits set. The same holds for the extended usage below.
    QCOMPARE(X509_get_key_usage(x509.get()), quint32(KU_DIGITAL_SIGNATURE));
    QVERIFY(isCritical(x509.get(), NID_key_usage));
    QCOMPARE(X509_get_extended_key_usage(x509.get()), quint32(XKU_SSL_SERVER));
    // This would be true of a missing extension as well; it says only that the names are not
    // marked critical.
    QVERIFY(!isCritical(x509.get(), NID_subject_alt_name));
    // The length 0 means the name ends at its NUL. The answer is 1 for a match, 0 for none and
    // negative for an error, so the mismatch below is compared with 0 to keep an error from
    // passing as one.
    QCOMPARE(X509_check_host(x509.get(), "localhost", 0, 0, nullptr), 1);
    QCOMPARE(X509_check_host(x509.get(), "example.org", 0, 0, nullptr), 0);
}

void TestTlsIdentity::make_namesLoopbackAndGivenAddresses_data()
{
    // The second column is the complete list expected in the certificate, loopback addresses
    // included, and not just what is added to them.
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("named");

    const QString v4Loopback = QStringLiteral("127.0.0.1");
    const QString v6Loopback = QStringLiteral("::1");
    QTest::newRow("none") << QStringList{} << QStringList{v4Loopback, v6Loopback};
    QTest::newRow("IPv4 and IPv6")
        << QStringList{QStringLiteral("192.0.2.7"), QStringLiteral("2001:db8::5")}
        << QStringList{v4Loopback, v6Loopback, QStringLiteral("192.0.2.7"),
                       QStringLiteral("2001:db8::5")};
    QTest::newRow("repeated and loopback given")
        << QStringList{QStringLiteral("192.0.2.7"), QStringLiteral("192.0.2.7"), v4Loopback}
        << QStringList{v4Loopback, v6Loopback, QStringLiteral("192.0.2.7")};
    // An address entry in a certificate is just the 4 or 16 bytes of the address, with no room for
    // a scope, which has a meaning only on the local machine anyway.
    QTest::newRow("IPv6 scope dropped")
        << QStringList{QStringLiteral("fe80::1%lo")}
        << QStringList{v4Loopback, v6Loopback, QStringLiteral("fe80::1")};
    QTest::newRow("IPv4-mapped named as IPv4")
        << QStringList{QStringLiteral("::ffff:192.0.2.9")}
        << QStringList{v4Loopback, v6Loopback, QStringLiteral("192.0.2.9")};
}

void TestTlsIdentity::make_namesLoopbackAndGivenAddresses()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, named);

    const TlsIdentity identity = makeOrFail(given);
    const QSslCertificate certificate = identity.certificate();
    // The sets must be equal, so an address too many fails just as one too few does.
    QCOMPARE(ipEntries(certificate), std::set<QString>(named.cbegin(), named.cend()));
    QCOMPARE(certificate.subjectAlternativeNames().values(QSsl::DnsEntry),
             QStringList{QStringLiteral("localhost")});
    // The addresses go in as the caller wrote them, so fe80::1%lo has to be recognised in the
    // entry fe80::1, and the mapped form in its IPv4 entry.
    QVERIFY(TlsIdentity::namesAddresses(certificate, given));
    QVERIFY(!TlsIdentity::namesAddresses(certificate, {QStringLiteral("192.0.2.200")}));

    // The bytes a browser compares with the address it dialled.
    const Certificate x509 = parsed(identity.certificatePem());
    for (const QString &address : named)
        QVERIFY2(X509_check_ip_asc(x509.get(), address.toLatin1().constData(), 0) == 1,
                 qPrintable(address));
    QCOMPARE(X509_check_ip_asc(x509.get(), "192.0.2.200", 0), 0);
}

void TestTlsIdentity::make_notAnAddress_fails_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("culprit");

    // One bad entry fails the whole call even after a good one, and the error names the bad one.
    QTest::newRow("host name") << QStringList{QStringLiteral("192.0.2.7"),
                                              QStringLiteral("pc.example")}
                               << QStringLiteral("pc.example");
    QTest::newRow("empty") << QStringList{QString()} << QString();
    QTest::newRow("address with port")
        << QStringList{QStringLiteral("192.0.2.7:8443")} << QStringLiteral("192.0.2.7:8443");
    // In OpenSSL's text form for alternative names a comma separates entries and DNS: marks a host
    // name, so this single string would read as two entries there. It has to be refused as a
    // whole.
    QTest::newRow("list injected") << QStringList{QStringLiteral("192.0.2.7,DNS:evil.example")}
                                   << QStringLiteral("192.0.2.7,DNS:evil.example");
}

void TestTlsIdentity::make_notAnAddress_fails()
{
    QFETCH(QStringList, given);
    QFETCH(QString, culprit);

    QString error;
    QVERIFY(!TlsIdentity::make(given, &error));
    QCOMPARE(error, QStringLiteral("not an IP address: ") + culprit);
}

void TestTlsIdentity::make_validFor825DaysFromADayBack()
{
    // The overload taking the time makes the expected dates exact. The moment is in UTC and whole
    // seconds, as certificate times carry no fractions.
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2031-05-06T07:08:09Z"), Qt::ISODate);
    QString error;
    const std::optional<TlsIdentity> identity = TlsIdentity::make({}, now, &error);
    QVERIFY2(identity, qPrintable(error));
    const QSslCertificate certificate = identity->certificate();
    QCOMPARE(certificate.effectiveDate(), now.addDays(-1));
    // One day of the 825 lies before now, which leaves 824 after it: from 2031-05-05 07:08:09 to
    // 2033-08-07 07:08:09.
    QCOMPARE(certificate.expiryDate(), now.addDays(824));
    // Apple's limit is on the whole span from notBefore to notAfter.
    QCOMPARE(certificate.effectiveDate().daysTo(certificate.expiryDate()), 825);
}

void TestTlsIdentity::make_serialsAreRandom()
{
    const Certificate first = parsed(makeOrFail().certificatePem());
    const Certificate second = parsed(makeOrFail().certificatePem());
    QVERIFY(first && second);
    for (X509 *x509 : {first.get(), second.get()}) {
        // The conversion allocates a BIGNUM that belongs to the caller. What is needed is copied
        // out and the number freed before the checks, because a failing check returns at once.
        BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr);
        QVERIFY(serial);
        const bool negative = BN_is_negative(serial);
        const int bits = BN_num_bits(serial);
        BN_free(serial);
        QVERIFY(!negative);
        // Exactly 127 bits means that bit 126 is set; a plain random number below 2^127 would be
        // shorter about half the time. With bit 127 clear, the serial encodes as a positive number
        // in 16 bytes.
        QCOMPARE(bits, 127);
    }
    QVERIFY(ASN1_INTEGER_cmp(X509_get0_serialNumber(first.get()),
                             X509_get0_serialNumber(second.get())) != 0);
}

void TestTlsIdentity::fromPem_acceptsOnlyAMatchingPair_data()
{
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("error");

    // Made once for the whole table; the rows hold the PEM bytes, so both identities may go when
    // this function returns.
    const TlsIdentity one = makeOrFail();
    const TlsIdentity other = makeOrFail();
    QTest::newRow("a pair") << one.certificatePem() << one.privateKeyPem() << QString();
    // Both halves parse and both keys are of the same kind, so only comparing the key with the
    // certificate can tell that they do not belong together.
    QTest::newRow("another's key") << one.certificatePem() << other.privateKeyPem()
                                   << QStringLiteral("the private key is not the certificate's");
    QTest::newRow("garbage certificate")
        << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
        << one.privateKeyPem() << QStringLiteral("the certificate does not parse");
    QTest::newRow("empty certificate")
        << QByteArray() << one.privateKeyPem() << QStringLiteral("the certificate does not parse");
    QTest::newRow("key in place of the certificate")
        << one.privateKeyPem() << one.privateKeyPem()
        << QStringLiteral("the certificate does not parse");
    QTest::newRow("certificate in place of the key")
        << one.certificatePem() << one.certificatePem()
        << QStringLiteral("the private key does not parse");
    // The first half keeps the opening of the PEM block but loses its END line.
    QTest::newRow("truncated key")
        << one.certificatePem() << one.privateKeyPem().left(one.privateKeyPem().size() / 2)
        << QStringLiteral("the private key does not parse");
}

void TestTlsIdentity::fromPem_acceptsOnlyAMatchingPair()
{
    QFETCH(QByteArray, certificate);
    QFETCH(QByteArray, key);
    QFETCH(QString, error);

    QString reason;
    const std::optional<TlsIdentity> identity = TlsIdentity::fromPem(certificate, key, &reason);
    // An empty error column marks the row that has to succeed; every other row has to yield no
    // identity.
    QCOMPARE(identity.has_value(), error.isEmpty());
    // The reason begins with the fixed text; OpenSSL's own words may follow.
    QVERIFY2(reason.startsWith(error), qPrintable(reason));
    // On success both texts come back byte for byte as given, so saving and loading an identity
    // does not change it.
    if (identity) {
        QCOMPARE(identity->certificatePem(), certificate);
        QCOMPARE(identity->privateKeyPem(), key);
    }
}

void TestTlsIdentity::fingerprintSha256_isTheDigestAsBrowsersShowIt()
{
    const QSslCertificate certificate = makeOrFail().certificate();
    const QString fingerprint = TlsIdentity::fingerprintSha256(certificate);
    // A SHA-256 digest has 32 bytes: 31 pairs with a colon and one without, 95 characters in all.
    static const QRegularExpression shape(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$"));
    QVERIFY2(shape.match(fingerprint).hasMatch(), qPrintable(fingerprint));
    // fromHex skips the colons, which leaves the bare digest. It is compared with Qt's own digest
    // and then with a hash computed here over the DER bytes.
    QCOMPARE(QByteArray::fromHex(fingerprint.toLatin1()),
             certificate.digest(QCryptographicHash::Sha256));
    QCOMPARE(QByteArray::fromHex(fingerprint.toLatin1()),
             QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256));
    // A null certificate gives an empty text, not the digest of no bytes.
    QCOMPARE(TlsIdentity::fingerprintSha256(QSslCertificate()), QString());
}

void TestTlsIdentity::handshake_clientTrustingTheCertificate_data()
{
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("dialled by IPv4 loopback") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("dialled by a given address") << QStringLiteral("192.0.2.7") << true;
    QTest::newRow("dialled as localhost") << QStringLiteral("localhost") << true;
    QTest::newRow("dialled by another address") << QStringLiteral("192.0.2.8") << false;
    QTest::newRow("dialled by a host name") << QStringLiteral("pc.example") << false;
}

// The key really is the certificate's and a client that trusts it accepts it for the names it
// holds, and for no others; the handshake runs on loopback, the peer name is what the client
// checks the certificate against.
void TestTlsIdentity::handshake_clientTrustingTheCertificate()
{
    QFETCH(QString, peerName);
    QFETCH(bool, accepted);

    const TlsIdentity identity = makeOrFail({QStringLiteral("192.0.2.7")});
    QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
    serverConfiguration.setLocalCertificate(identity.certificate());
    serverConfiguration.setPrivateKey(identity.privateKey());
    serverConfiguration.setProtocol(QSsl::TlsV1_2OrLater);
    QSslServer server;
    server.setSslConfiguration(serverConfiguration);
    // Port 0 lets the system pick a free one, which serverPort() tells the client. LocalHost is
    // the IPv4 loopback address, so the client dials 127.0.0.1.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    QSslConfiguration clientConfiguration = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities with this one certificate. Trust is thereby settled in
    // every row, and the peer name is the only thing that varies.
    clientConfiguration.setCaCertificates({identity.certificate()});
    clientConfiguration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QSslSocket client;
    client.setSslConfiguration(clientConfiguration);
    QList<QSslError> errors;
    // The errors are recorded but not ignored, so with VerifyPeer any of them ends the handshake
    // before encrypted is emitted.
    connect(&client, &QSslSocket::sslErrors, this,
            [&errors](const QList<QSslError> &list) { errors += list; });
    // Set up before connecting, so that the signal cannot be missed.
    QSignalSpy encrypted(&client, &QSslSocket::encrypted);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), peerName);

    if (accepted) {
        // The wait runs the event loop, which moves both ends of the handshake along, as server
        // and client live in this thread.
        QVERIFY(encrypted.wait(10000));
        QVERIFY(errors.isEmpty());
        QVERIFY(client.sessionProtocol() == QSsl::TlsV1_2 ||
                client.sessionProtocol() == QSsl::TlsV1_3);
        QCOMPARE(client.peerCertificate(), identity.certificate());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        // Exactly one error: a problem with trust or dates would add its own, so this shows that
        // the name alone was refused.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().error(), QSslError::HostNameMismatch);
        QCOMPARE(encrypted.count(), 0);
    }
}

// Gives the test a QCoreApplication, whose event loop the sockets need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestTlsIdentity)
#include "tst_tlsidentity.moc"
