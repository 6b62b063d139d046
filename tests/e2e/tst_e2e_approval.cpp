// Approval of new phones with the built server on a private X display: a phone from an address
// not yet trusted (127.0.0.2 and 127.0.0.3 stand in for other hosts) is greeted but held back
// while the real question is on the screen, answered here by key presses as a user would.

#include "ClientProcess.h"
#include "ServerProcess.h"
#include "X11Display.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

const QString question = QStringLiteral("Allow New Phone?");

QString settingsFile(const ServerProcess &server)
{
    return QDir(server.home())
        .filePath(QStringLiteral("config/Kelvo Labs/Kelvo Remote Server.conf"));
}

} // namespace

class TestE2eApproval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void alwaysAllow_heldBackUntilAnswered_thenRemembered();
    void deny_closesTheLinkAndRefusesTheAddress();

private:
    std::unique_ptr<ServerProcess> startAsking(const ServerProcess *sameUserAs = nullptr);
    std::unique_ptr<ClientProcess> phoneFrom(const QString &address);
    bool answer(const QStringList &keys) const;

    std::unique_ptr<X11Display> x;
};

void TestE2eApproval::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    x = std::make_unique<X11Display>();
    QVERIFY(x->isOpen());
}

std::unique_ptr<ServerProcess> TestE2eApproval::startAsking(const ServerProcess *sameUserAs)
{
    const QString binary = QStringLiteral(REMOTE_SERVER_BINARY);
    auto server = sameUserAs ? std::make_unique<ServerProcess>(binary, *sameUserAs)
                             : std::make_unique<ServerProcess>(binary);
    {
        // What the tray's "Ask before a new phone takes control" leaves in the settings.
        QSettings settings(settingsFile(*server), QSettings::IniFormat);
        settings.setValue(QStringLiteral("approval/askBeforeNewPhone"), true);
    }
    if (!server->start() || !server->waitUntilAnswering(30000))
        return nullptr;
    return server;
}

std::unique_ptr<ClientProcess> TestE2eApproval::phoneFrom(const QString &address)
{
    auto phone = std::make_unique<ClientProcess>(QStringLiteral(REMOTE_CLIENT_BINARY));
    if (!phone->start({"--bind", address, "--stdin", "--until-closed"}))
        return nullptr;
    return phone;
}

// The question can be mapped before the toolkit takes keys for it; a press that found no taker
// is pressed again while the question is still there.
bool TestE2eApproval::answer(const QStringList &keys) const
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const X11Display::WindowId window = x->findMapped(question);
        if (!window)
            return true;
        x->pressKeys(window, keys);
        QDeadlineTimer gone(3000);
        while (x->findMapped(question) && !gone.hasExpired())
            QTest::qWait(20);
    }
    return !x->findMapped(question);
}

void TestE2eApproval::alwaysAllow_heldBackUntilAnswered_thenRemembered()
{
    auto server = startAsking();
    QVERIFY(server);
    x->warp({500, 500});
    QTRY_COMPARE(x->position(), QPoint(500, 500));

    auto phone = phoneFrom(QStringLiteral("127.0.0.2"));
    QVERIFY(phone);
    // Greeted at once, as the phone app expects.
    QTRY_VERIFY_WITH_TIMEOUT(phone->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(x->waitForMapped(question));
    phone->send(QStringLiteral("MOUSE:10,-4"));
    QTest::qWait(700);
    QCOMPARE(x->position(), QPoint(500, 500)); // held back, and never run later

    QVERIFY(answer({"Alt_L", "a"})); // "Always allow"
    phone->send(QStringLiteral("MOUSE:10,-4"));
    QTRY_COMPARE(x->position(), QPoint(519, 492));
    QVERIFY(QSettings(settingsFile(*server), QSettings::IniFormat)
                .value(QStringLiteral("approval/trustedPhones"))
                .toStringList()
                .contains(QStringLiteral("Wi-Fi 127.0.0.2")));
    phone->closeInput();
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));

    // After a restart the same address is not asked about again.
    auto restarted = startAsking(server.get());
    QVERIFY(restarted);
    auto again = phoneFrom(QStringLiteral("127.0.0.2"));
    QVERIFY(again);
    QTRY_VERIFY_WITH_TIMEOUT(again->hasLine("handshake: SERVER_READY"), 15000);
    again->send(QStringLiteral("MOUSE:10,-4"));
    QTRY_COMPARE(x->position(), QPoint(538, 484));
    QVERIFY(!x->findMapped(question));
    again->closeInput();
    QVERIFY2(restarted->terminate(), qPrintable(restarted->exitDescription()));
}

void TestE2eApproval::deny_closesTheLinkAndRefusesTheAddress()
{
    auto server = startAsking();
    QVERIFY(server);
    auto phone = phoneFrom(QStringLiteral("127.0.0.3"));
    QVERIFY(phone);
    QTRY_VERIFY_WITH_TIMEOUT(phone->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(x->waitForMapped(question));
    QVERIFY(answer({"Alt_L", "d"})); // "Deny"
    QVERIFY(phone->waitForFinished(10000));
    QVERIFY2(phone->hasLine("closed: the server closed the connection"),
             qPrintable(phone->transcript()));

    // Coming straight back, it is closed at once without a question.
    auto back = phoneFrom(QStringLiteral("127.0.0.3"));
    QVERIFY(back);
    QVERIFY(back->waitForFinished(10000));
    QVERIFY(!back->hasLine("handshake: SERVER_READY"));
    QVERIFY(!x->findMapped(question));
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
}

REMOTE_XVFB_TEST_MAIN(TestE2eApproval, 1920, 1080)
#include "tst_e2e_approval.moc"
