// The page in headless Chromium against the browser's way in, in this process: what the page
// says and keeps when the program ends its link for each reason, over the WebSocket and over
// HTTPS requests, with the PC's part played by the test.

#include "BrowserServer.h"
#include "HeadlessBrowser.h"
#include "LinkRecorder.h"
#include "PhoneLink.h"
#include "WebSocketBlocker.h"

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

class TestBrowserPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void linkEnded_pageSaysWhyAndWhatToDo_data();
    void linkEnded_pageSaysWhyAndWhatToDo();

private:
    QString pageAddress(bool withSecret) const;

    QTemporaryDir dir;
    std::unique_ptr<BrowserServer> server;
    std::unique_ptr<LinkRecorder> links;
    std::unique_ptr<HeadlessBrowser> browser;
    std::unique_ptr<WebSocketBlocker> blocker;
};

void TestBrowserPage::initTestCase()
{
    // The certificate is made on the first start, and kept in `dir` for the next.
    server = std::make_unique<BrowserServer>(0, dir.path());
    QVERIFY(server->startServer());
    const auto certificates = QSslCertificate::fromPath(dir.filePath("certificate.pem"));
    QCOMPARE(certificates.size(), 1);
    server.reset();
    browser = std::make_unique<HeadlessBrowser>();
    QString error;
    QVERIFY2(browser->start(&error, {QStringLiteral("--ignore-certificate-errors-spki-list=") +
                                     HeadlessBrowser::spkiPin(certificates.front())}),
             qPrintable(error));
    QVERIFY(browser->setMobileViewport(390, 844, 2));
    blocker = std::make_unique<WebSocketBlocker>(*browser);
}

void TestBrowserPage::cleanupTestCase()
{
    blocker.reset();
    if (browser)
        browser->stop();
}

void TestBrowserPage::init()
{
    server = std::make_unique<BrowserServer>(0, dir.path());
    links = std::make_unique<LinkRecorder>(server.get());
    links->greet = true;
    QVERIFY(server->startServer());
}

void TestBrowserPage::cleanup()
{
    if (browser)
        browser->navigate(QUrl(QStringLiteral("about:blank")));
    server.reset();
    links.reset();
}

QString TestBrowserPage::pageAddress(bool withSecret) const
{
    QFile secretFile(dir.filePath(QStringLiteral("pairing-secret")));
    const QString secret = secretFile.open(QIODevice::ReadOnly)
                               ? QString::fromLatin1(secretFile.readAll().trimmed())
                               : QString();
    return QStringLiteral("https://127.0.0.1:%1/").arg(server->serverPort()) +
           (withSecret ? QLatin1Char('#') + secret : QString());
}

void TestBrowserPage::linkEnded_pageSaysWhyAndWhatToDo_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("ending"); // "new link" or a PhoneLink ending
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("keepsSecret");
    QTest::addColumn<bool>("offersRetry");
    for (const QString &transport : {QStringLiteral("WebSocket"), QStringLiteral("HTTPS")}) {
        const QByteArray name = transport.toLatin1();
        QTest::addRow("%s, new link", name.constData())
            << transport << "new link"
            << "renewed"
            << "A new link was made on the PC and this one was replaced. Scan the new QR code"
            << false << false;
        QTest::addRow("%s, refused", name.constData())
            << transport << "refused"
            << "refused"
            << "This phone was refused on the PC" << true << true;
        QTest::addRow("%s, another phone", name.constData())
            << transport << "place taken"
            << "busy"
            << "Another phone is in control of the PC. Try again when it leaves." << true << true;
        QTest::addRow("%s, let go", name.constData()) << transport << "closed"
                                                      << "lost"
                                                      << "Link lost" << true << false;
    }
}

void TestBrowserPage::linkEnded_pageSaysWhyAndWhatToDo()
{
    QFETCH(QString, transport);
    QFETCH(QString, ending);
    QFETCH(QString, state);
    QFETCH(QString, words);
    QFETCH(bool, keepsSecret);
    QFETCH(bool, offersRetry);
    QVERIFY(transport == QLatin1String("HTTPS") ? blocker->block() : blocker->unblock());
    const QString secret = pageAddress(true).section(QLatin1Char('#'), 1);
    QVERIFY(browser->navigate(QUrl(pageAddress(true))));
    QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
    QCOMPARE(browser->evaluate(QStringLiteral("window.remoteStats.transport")).toString(),
             transport);
    QTRY_COMPARE(links->opened, 1);

    if (ending == QLatin1String("new link"))
        QVERIFY(server->renewPairing());
    else if (ending == QLatin1String("refused"))
        server->currentLink()->dropFor(PhoneLink::Ending::Refused);
    else if (ending == QLatin1String("place taken"))
        server->currentLink()->dropFor(PhoneLink::Ending::PlaceTaken);
    else
        server->currentLink()->drop();
    const QString shown = QStringLiteral("window.remoteStats.state === '%1' && "
                                         "document.body.innerText.includes('%2')")
                              .arg(state, words);
    QVERIFY2(browser->waitFor(shown, 10000),
             qPrintable(browser->evaluate(QStringLiteral("document.body.innerText")).toString()));
    QVERIFY(!browser->evaluate(QStringLiteral("window.remoteStats.ready")).toBool());
    QCOMPARE(browser->evaluate(QStringLiteral("!document.querySelector('#retry').hidden")).toBool(),
             offersRetry);
    const QJsonValue kept =
        browser->evaluate(QStringLiteral("localStorage.getItem('remote.pairing')"));
    QCOMPARE(kept.isString() && kept.toString() == secret, keepsSecret);
    // The secret stays out of the address in every case.
    QVERIFY(!browser->evaluate(QStringLiteral("location.href")).toString().contains(secret));
    if (state == QLatin1String("lost")) {
        // A link lost is made again by itself, with the kept secret.
        QVERIFY(browser->waitFor(QStringLiteral("window.remoteStats.ready"), 15000));
        QTRY_COMPARE(links->opened, 2);
    }
}

QTEST_GUILESS_MAIN(TestBrowserPage)
#include "tst_browserpage.moc"
