/*
 * Exercises the stored browser credentials, a certificate with its key and a separate secret,
 * through real files in a temporary folder. Most tests load once to fill the folder, alter
 * something on disk, load again and compare the result with the first. The certificate is remade
 * when it is damaged, mismatched, readable by others, outside its dates or lacking an address,
 * while the secret is judged separately and survives that. File modes are compared exactly, which
 * relies on the umask being cleared before the first test.
 */
#include "BrowserCredentials.h"
#include "LogCapture.h"
#include "TlsIdentity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// From a range reserved for documentation, so it belongs to no real host. Certificates are made to
// name it unless a test asks for other addresses.
const QStringList homeAddresses{QStringLiteral("192.0.2.7")};

// The permission bits exactly, -1 when the path is missing.
int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type and keeps the set-id and sticky bits with the ordinary ones: 0100600
    // becomes 0600, and a stray extra bit would still show.
    return int(info.st_mode & 07777);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Rewriting an existing file leaves its permission bits alone, so tests that replace the
    // contents change nothing else.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that is missing and one that is empty both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The certificate and key, stored as if made at `madeAt`.
bool storeIdentityMadeAt(const QDir &folder, const QDateTime &madeAt)
{
    // Certificate and key are replaced together, so they still match and name the usual address;
    // the dates are all that is wrong with them.
    const std::optional<TlsIdentity> identity = TlsIdentity::make(homeAddresses, madeAt, nullptr);
    return identity &&
           writeFile(folder.filePath(BrowserCredentials::certificateFileName),
                     identity->certificatePem()) &&
           writeFile(folder.filePath(BrowserCredentials::privateKeyFileName),
                     identity->privateKeyPem());
}

// One way each of making the stored pair unusable. None leaves the folder as it is, for rows where
// the requested addresses alone call for a new certificate.
enum class Damage {
    None,
    GarbageCertificate,
    GarbageKey,
    MissingCertificate,
    MissingKey,
    AnotherKey,
    KeyOpenToOthers,
    Expired,
    ExpiringSoon,
    NotYetValid,
};

// Returns whether the change was really made, so that a failed write or chmod stops the test
// before it examines an intact folder.
bool inflict(Damage damage, const QDir &folder)
{
    const QString certificate = folder.filePath(BrowserCredentials::certificateFileName);
    const QString key = folder.filePath(BrowserCredentials::privateKeyFileName);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    switch (damage) {
    case Damage::None:
        return true;
    case Damage::GarbageCertificate:
        return writeFile(certificate, "-----BEGIN CERTIFICATE-----\ngarbage\n");
    case Damage::GarbageKey:
        return writeFile(key, QByteArray(300, 'x'));
    case Damage::MissingCertificate:
        return QFile::remove(certificate);
    case Damage::MissingKey:
        return QFile::remove(key);
    case Damage::AnotherKey: {
        // A valid key that belongs to a different certificate: each file can be read by itself,
        // and just a comparison of the two reveals the mismatch.
        const std::optional<TlsIdentity> other = TlsIdentity::make({}, nullptr);
        return other && writeFile(key, other->privateKeyPem());
    }
    case Damage::KeyOpenToOthers:
        // Contents stay intact; the mode alone lets the group and others read the key.
        return ::chmod(QFile::encodeName(key).constData(), 0644) == 0;
    case Damage::Expired:
        // Made five days longer ago than a certificate lasts, so it ran out about five days ago.
        return storeIdentityMadeAt(folder, now.addDays(-TlsIdentity::validityDays - 5));
    case Damage::ExpiringSoon:
        // Leaves two days less than the renewal margin. With a validity of 100 days and a margin
        // of 30, for example, it would be made 72 days ago and have 28 left, which is still valid
        // but due for renewal.
        return storeIdentityMadeAt(folder,
                                   now.addDays(-TlsIdentity::validityDays +
                                               BrowserCredentials::renewBeforeExpiryDays - 2));
    case Damage::NotYetValid:
        // Made ten days in the future, so its validity has not begun.
        return storeIdentityMadeAt(folder, now.addDays(10));
    }
    return false;
}

} // namespace

// Lets the enum be used as the type of a test data column.
Q_DECLARE_METATYPE(Damage)

class TestBrowserCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstUse_makesPrivateFolderAndFiles();
    void laterUse_loadsTheSameCertificateAndSecret();
    void storedCertificate_remadeWhenUnusable_data();
    void storedCertificate_remadeWhenUnusable();
    void existingFolder_madePrivate();
    void storedSecret_keptOnlyWhenWhole_data();
    void storedSecret_keptOnlyWhenWhole();
    void renewSecret_changesAndPersists();
    void secrets_are256RandomBits();
    void folderIsAFile_fails();
    void nothingSecretLogged();

private:
    std::optional<BrowserCredentials> load(const QStringList &addresses = homeAddresses);

    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_path;
};

void TestBrowserCredentials::initTestCase()
{
    // With no umask to narrow them, the modes seen are exactly those the code asked for.
    ::umask(0);
}

void TestBrowserCredentials::init()
{
    // Assigning a new folder destroys the previous one and its contents, so each test function and
    // each data row starts from nothing.
    m_temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temporary->isValid());
    // None of these nested folders exists yet, so the first load has to create the parents as
    // well.
    m_path = m_temporary->filePath(QStringLiteral("config/kelvo/browser"));
}

std::optional<BrowserCredentials> TestBrowserCredentials::load(const QStringList &addresses)
{
    QString error;
    std::optional<BrowserCredentials> credentials =
        BrowserCredentials::loadOrCreate(m_path, addresses, &error);
    // Prints the reason, because callers see just an empty optional and their QVERIFY could not
    // tell why.
    if (!credentials)
        qWarning("loadOrCreate failed: %s", qPrintable(error));
    return credentials;
}

void TestBrowserCredentials::firstUse_makesPrivateFolderAndFiles()
{
    const std::optional<BrowserCredentials> credentials = load();
    QVERIFY(credentials);

    const QDir folder(m_path);
    QCOMPARE(modeOf(m_path), 0700);
    // Comparing the complete listing, hidden files included, also shows that no temporary file was
    // left behind. QDir sorts by name, so the expected list must follow the order of the file
    // names.
    QCOMPARE(
        folder.entryList(QDir::Files | QDir::Hidden),
        QStringList({BrowserCredentials::certificateFileName, BrowserCredentials::secretFileName,
                     BrowserCredentials::privateKeyFileName}));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        QCOMPARE(modeOf(folder.filePath(name)), 0600);

    QVERIFY(!credentials->certificate().isNull());
    QVERIFY(!credentials->privateKey().isNull());
    // The certificate in memory must be the one on disk, or the next start would present a
    // different one.
    QCOMPARE(credentials->certificate(),
             QSslCertificate(readFile(folder.filePath(BrowserCredentials::certificateFileName))));
    QVERIFY(TlsIdentity::namesAddresses(credentials->certificate(), homeAddresses));
    QCOMPARE(credentials->fingerprint(),
             TlsIdentity::fingerprintSha256(credentials->certificate()));
    // The file holds the secret and nothing else, not even a line end.
    QCOMPARE(readFile(folder.filePath(BrowserCredentials::secretFileName)), credentials->secret());
}

void TestBrowserCredentials::laterUse_loadsTheSameCertificateAndSecret()
{
    const std::optional<BrowserCredentials> first = load();
    // Nothing changes between the two loads, so any difference would mean that usable credentials
    // had been replaced.
    const std::optional<BrowserCredentials> second = load();
    QVERIFY(first && second);
    QCOMPARE(second->certificate(), first->certificate());
    QCOMPARE(second->privateKey(), first->privateKey());
    QCOMPARE(second->fingerprint(), first->fingerprint());
    QCOMPARE(second->secret(), first->secret());
    // Fewer addresses than the certificate names is no reason to make another.
    const std::optional<BrowserCredentials> third = load({});
    QVERIFY(third);
    QCOMPARE(third->fingerprint(), first->fingerprint());
}

void TestBrowserCredentials::storedCertificate_remadeWhenUnusable_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("addresses");

    // The first address is already in the certificate and the second is not; one missing address
    // is enough to remake it.
    QTest::newRow("new address") << Damage::None
                                 << QStringList{QStringLiteral("192.0.2.7"),
                                                QStringLiteral("198.51.100.4")};
    QTest::newRow("address changed") << Damage::None << QStringList{QStringLiteral("198.51.100.4")};
    QTest::newRow("garbage certificate") << Damage::GarbageCertificate << homeAddresses;
    QTest::newRow("garbage key") << Damage::GarbageKey << homeAddresses;
    QTest::newRow("certificate missing") << Damage::MissingCertificate << homeAddresses;
    QTest::newRow("key missing") << Damage::MissingKey << homeAddresses;
    QTest::newRow("another certificate's key") << Damage::AnotherKey << homeAddresses;
    QTest::newRow("key open to others") << Damage::KeyOpenToOthers << homeAddresses;
    QTest::newRow("expired") << Damage::Expired << homeAddresses;
    QTest::newRow("expiring within the margin") << Damage::ExpiringSoon << homeAddresses;
    QTest::newRow("not yet valid") << Damage::NotYetValid << homeAddresses;
}

void TestBrowserCredentials::storedCertificate_remadeWhenUnusable()
{
    QFETCH(Damage, damage);
    QFETCH(QStringList, addresses);

    const std::optional<BrowserCredentials> first = load();
    QVERIFY(first);
    QVERIFY(inflict(damage, QDir(m_path)));
    // Read after the damage, so it is whatever the folder now holds, and empty if the certificate
    // was removed. In the rows with wrong dates it already differs from the first certificate, and
    // this comparison is the one that shows it was replaced.
    const QByteArray storedBefore =
        readFile(QDir(m_path).filePath(BrowserCredentials::certificateFileName));

    const std::optional<BrowserCredentials> remade = load(addresses);
    QVERIFY(remade);
    QVERIFY(remade->fingerprint() != first->fingerprint());
    QVERIFY(remade->certificate().toPem() != storedBefore);
    QVERIFY(TlsIdentity::namesAddresses(remade->certificate(), addresses));
    // A new certificate must run for nearly its full validity. The two days of slack absorb the
    // time the test takes and small differences in how the dates are set.
    QVERIFY(remade->certificate().expiryDate() >
            QDateTime::currentDateTimeUtc().addDays(TlsIdentity::validityDays - 2));
    QCOMPARE(modeOf(QDir(m_path).filePath(BrowserCredentials::privateKeyFileName)), 0600);
    QCOMPARE(modeOf(QDir(m_path).filePath(BrowserCredentials::certificateFileName)), 0600);
    // The secret is not the certificate's: the pairing outlives a new certificate.
    QCOMPARE(remade->secret(), first->secret());

    // What was remade is what is kept.
    const std::optional<BrowserCredentials> again = load(addresses);
    QVERIFY(again);
    QCOMPARE(again->fingerprint(), remade->fingerprint());
    QCOMPARE(again->privateKey(), remade->privateKey());
}

void TestBrowserCredentials::existingFolder_madePrivate()
{
    QVERIFY(QDir().mkpath(m_path));
    // The folder exists before the first load and can be listed by everyone, so creating it with
    // the right mode is not enough: loading has to narrow it.
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0755) == 0);
    QVERIFY(load());
    QCOMPARE(modeOf(m_path), 0700);
}

void TestBrowserCredentials::storedSecret_keptOnlyWhenWhole_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("kept");

    const QByteArray shortest(BrowserCredentials::minSecretChars, 'A');
    // The shortest length accepted; the row below with one character less marks the other side of
    // the boundary.
    QTest::newRow("128 bits") << shortest << 0600 << true;
    // The 32 characters before the line feed cover both special characters of the URL alphabet. A
    // line end, as an editor would add, is trimmed and is no reason to discard the secret.
    QTest::newRow("with a line end")
        << QByteArray("abcdefghijklmnopqrstuvwxyz_-0123\n") << 0600 << true;
    QTest::newRow("too short") << shortest.chopped(1) << 0600 << false;
    QTest::newRow("empty") << QByteArray() << 0600 << false;
    // Plus and slash belong to ordinary base64 and not to its URL form. The length matches the
    // accepted row above, so the alphabet alone decides.
    QTest::newRow("not base64url")
        << QByteArray("abcdefghijklmnopqrstuvwxyz+/0123") << 0600 << false;
    // Trimming affects the ends alone, so a blank in the middle remains and makes the secret
    // invalid.
    QTest::newRow("a space inside") << QByteArray("abcdefghijklm nopqrstuvwxyz") << 0600 << false;
    // Length and characters are fine; group read permission is the one reason to replace it.
    QTest::newRow("open to others") << QByteArray(43, 'b') << 0640 << false;
}

void TestBrowserCredentials::storedSecret_keptOnlyWhenWhole()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, mode);
    QFETCH(bool, kept);

    // The first load creates the folder and a secret file, which the next lines overwrite with the
    // row's content and mode.
    QVERIFY(load());
    const QString path = QDir(m_path).filePath(BrowserCredentials::secretFileName);
    QVERIFY(writeFile(path, stored));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);

    const std::optional<BrowserCredentials> credentials = load();
    QVERIFY(credentials);
    if (kept) {
        QCOMPARE(credentials->secret(), stored.trimmed());
    } else {
        // A replacement is a full-length secret: 32 bytes are 256 bits, and at six bits a
        // character that takes 43 characters without padding.
        QCOMPARE(credentials->secret().size(), 43);
        QCOMPARE(readFile(path), credentials->secret());
        QCOMPARE(modeOf(path), 0600);
    }
}

void TestBrowserCredentials::renewSecret_changesAndPersists()
{
    std::optional<BrowserCredentials> credentials = load();
    QVERIFY(credentials);
    const QByteArray before = credentials->secret();
    const QString certificateBefore = credentials->fingerprint();

    QString error;
    QVERIFY2(credentials->renewSecret(&error), qPrintable(error));
    QVERIFY(credentials->secret() != before);
    // Renewing the secret must leave the certificate alone, so browsers that know its fingerprint
    // still recognise it.
    QCOMPARE(credentials->fingerprint(), certificateBefore);
    const QString path = QDir(m_path).filePath(BrowserCredentials::secretFileName);
    QCOMPARE(modeOf(path), 0600);
    // No file with this suffix may remain beside the secret, as it could hold a copy of it.
    QVERIFY(!QFile::exists(path + QStringLiteral(".new")));

    const std::optional<BrowserCredentials> reloaded = load();
    QVERIFY(reloaded);
    QCOMPARE(reloaded->secret(), credentials->secret());
}

void TestBrowserCredentials::secrets_are256RandomBits()
{
    static const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QByteArray> seen;
    std::optional<BrowserCredentials> credentials = load();
    QVERIFY(credentials);
    // Checks 16 secrets, the loaded one and 15 renewals; the renewal in the last round is not
    // examined.
    for (int i = 0; i < 16; ++i) {
        const QByteArray secret = credentials->secret();
        QVERIFY2(base64Url.match(QString::fromLatin1(secret)).hasMatch(), secret.constData());
        // Decoding stops at the first invalid character and does not skip it, so a malformed
        // secret cannot pass as a shorter one. The 43 characters carry 258 bits, two more than the
        // 32 bytes need.
        const auto decoded = QByteArray::fromBase64Encoding(
            secret, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decoded);
        QCOMPARE(decoded.decoded.size(), BrowserCredentials::secretBytes);
        seen.insert(secret);
        QVERIFY(credentials->renewSecret());
    }
    // The set drops duplicates, so a size of 16 means that no secret came up twice.
    QCOMPARE(seen.size(), 16);
}

void TestBrowserCredentials::folderIsAFile_fails()
{
    // Makes the parents alone, leaving the final name free for an ordinary file to stand in the
    // way.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(writeFile(m_path, "not a folder"));
    QString error;
    QVERIFY(!BrowserCredentials::loadOrCreate(m_path, homeAddresses, &error));
    QCOMPARE(error, QStringLiteral("not a folder: ") + m_path);
}

void TestBrowserCredentials::nothingSecretLogged()
{
    const QString keyPath = QDir(m_path).filePath(BrowserCredentials::privateKeyFileName);
    // The base64 lines of a key's PEM text.
    const auto keyBody = [&keyPath] {
        // Skips the BEGIN line and joins the next two. The file is read anew on each call, so the
        // second call returns the key made after the damage.
        return QString::fromLatin1(readFile(keyPath).split('\n').mid(1, 2).join());
    };
    QStringList secrets;
    // Has to exist before the first load so that messages from creating the credentials are
    // captured too.
    LogCapture log;

    std::optional<BrowserCredentials> credentials = load();
    QVERIFY(credentials);
    // Noted before the key file is overwritten and the secret renewed, since neither can be read
    // back from the folder afterwards.
    secrets << QString::fromLatin1(credentials->secret()) << keyBody();
    QVERIFY(inflict(Damage::AnotherKey, QDir(m_path)));
    credentials = load();
    QVERIFY(credentials);
    QVERIFY(credentials->renewSecret());
    secrets << QString::fromLatin1(credentials->secret()) << keyBody();

    // The remade certificate is logged, with its reason and nothing more.
    QCOMPARE(log.debugLines().size(), 2);
    for (const QStringList &lines : {log.debugLines(), log.warnings()}) {
        for (const QString &line : lines) {
            for (const QString &secret : std::as_const(secrets)) {
                // Makes sure the search means something: an empty or very short text, from a key
                // file that could not be read for instance, would say nothing about leaks. A
                // secret of 43 characters passes.
                QVERIFY(secret.size() > 40);
                QVERIFY2(!line.contains(secret), qPrintable(line));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestBrowserCredentials)
#include "tst_browsercredentials.moc"
