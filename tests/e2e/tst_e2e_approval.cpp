// Approval of new phones with the built server on a private X display: a phone from an address
// not yet trusted (127.0.0.2 and 127.0.0.3 stand in for other hosts) is greeted but held back
// while the real question is on the screen. Keys typed meanwhile answer nothing; a click does,
// as a user's would; closing the question denies the phone; a trusted phone always gets in.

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
    void typing_answersNothing_closingDenies();
    void trustedPhone_takesThePlaceOfOneWaiting();
    void silentPhone_backFromItsAddress_askedAgainUnlessTrusted_data();
    void silentPhone_backFromItsAddress_askedAgainUnlessTrusted();

private:
    std::unique_ptr<ServerProcess> startAsking(const ServerProcess *sameUserAs = nullptr);
    std::unique_ptr<ClientProcess> phoneFrom(const QString &address);
    bool click(int button) const;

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

// Clicks one of the question's three buttons ("Allow once", "Always allow", "Deny", from left
// to right along its bottom, of one width each), as a user does: the pointer comes to it, and
// the click that counts comes once the question has stood for a second.
bool TestE2eApproval::click(int button) const
{
    const QRect window = x->geometry(x->findMapped(question));
    if (window.isEmpty())
        return false;
    const QPoint at(window.left() + window.width() * (2 * button + 1) / 6, window.bottom() - 20);
    x->click(at);
    QTest::qWait(1300);
    x->click(at);
    QDeadlineTimer gone(5000);
    while (x->findMapped(question) && !gone.hasExpired())
        QTest::qWait(20);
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

    QVERIFY(click(1)); // "Always allow"
    x->warp({500, 500});
    QTRY_COMPARE(x->position(), QPoint(500, 500));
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
    QVERIFY(click(2)); // "Deny"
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

void TestE2eApproval::typing_answersNothing_closingDenies()
{
    auto server = startAsking();
    QVERIFY(server);
    x->warp({1500, 900});
    QTRY_COMPARE(x->position(), QPoint(1500, 900));
    auto phone = phoneFrom(QStringLiteral("127.0.0.4"));
    QVERIFY(phone);
    QTRY_VERIFY_WITH_TIMEOUT(phone->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(x->waitForMapped(question));
    const X11Display::WindowId window = x->findMapped(question);
    // The question did not take the keyboard.
    QVERIFY(x->focus() != window);

    // Typing where the user types, then even into the question itself.
    QVERIFY(x->typeKeys({"h", "i", "space", "Return", "Tab", "a", "o", "d"}));
    QTest::qWait(1200);
    for (const QStringList &keys : QList<QStringList>{
             {"Return"}, {"space"}, {"Tab"}, {"a"}, {"Alt_L", "a"}, {"Alt_L", "o"}, {"d"}})
        QVERIFY(x->pressKeys(window, keys));
    QTest::qWait(700);
    QVERIFY(x->findMapped(question));
    phone->send(QStringLiteral("MOUSE:10,-4"));
    QTest::qWait(500);
    QCOMPARE(x->position(), QPoint(1500, 900));

    // Closed by the window manager: the phone is let go, the place is free.
    x->requestClose(window);
    QVERIFY(phone->waitForFinished(10000));
    QVERIFY2(phone->hasLine("closed: the server closed the connection"),
             qPrintable(phone->transcript()));
    QTRY_VERIFY(server->log().contains("not answered, closed."));
    auto next = phoneFrom(QStringLiteral("127.0.0.1"));
    QVERIFY(next);
    QTRY_VERIFY_WITH_TIMEOUT(next->hasLine("handshake: SERVER_READY"), 15000);
    next->send(QStringLiteral("MOUSE:10,-4"));
    QTRY_COMPARE(x->position(), QPoint(1519, 892));
    next->closeInput();
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
}

void TestE2eApproval::trustedPhone_takesThePlaceOfOneWaiting()
{
    auto server = startAsking();
    QVERIFY(server);
    x->warp({300, 300});
    QTRY_COMPARE(x->position(), QPoint(300, 300));
    auto stranger = phoneFrom(QStringLiteral("127.0.0.5"));
    QVERIFY(stranger);
    QTRY_VERIFY_WITH_TIMEOUT(stranger->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(x->waitForMapped(question));

    // This PC's own address is trusted: it takes the one Wi-Fi place, and the question goes.
    auto owner = phoneFrom(QStringLiteral("127.0.0.1"));
    QVERIFY(owner);
    QTRY_VERIFY_WITH_TIMEOUT(owner->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(stranger->waitForFinished(10000));
    QTRY_VERIFY(!x->findMapped(question));
    owner->send(QStringLiteral("MOUSE:10,-4"));
    QTRY_COMPARE(x->position(), QPoint(319, 292));
    owner->closeInput();
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
}

void TestE2eApproval::silentPhone_backFromItsAddress_askedAgainUnlessTrusted_data()
{
    QTest::addColumn<int>("answer"); // the question's button: 0 "Allow once", 1 "Always allow"
    QTest::newRow("allowed once: asked about again") << 0;
    QTest::newRow("always allowed: straight in") << 1;
}

void TestE2eApproval::silentPhone_backFromItsAddress_askedAgainUnlessTrusted()
{
    QFETCH(int, answer);
    const bool trusted = answer == 1;
    auto server = startAsking();
    QVERIFY(server);
    auto phone = phoneFrom(QStringLiteral("127.0.0.6"));
    QVERIFY(phone);
    QTRY_VERIFY_WITH_TIMEOUT(phone->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(x->waitForMapped(question));
    QVERIFY(click(answer));
    x->warp({400, 400});
    QTRY_COMPARE(x->position(), QPoint(400, 400));
    phone->send(QStringLiteral("MOUSE:10,-4"));
    QTRY_COMPARE(x->position(), QPoint(419, 392));

    // The phone falls silent, as one that vanished does, and comes back from its address: it
    // takes the place of its old link, and is let in as any phone from there would be.
    QTest::qWait(2500);
    auto back = phoneFrom(QStringLiteral("127.0.0.6"));
    QVERIFY(back);
    QTRY_VERIFY_WITH_TIMEOUT(back->hasLine("handshake: SERVER_READY"), 15000);
    QVERIFY(phone->waitForFinished(10000));
    QVERIFY(server->log().contains("Replacing the silent phone from"));
    back->send(QStringLiteral("MOUSE:10,-4"));
    if (trusted) {
        QTRY_COMPARE(x->position(), QPoint(438, 384));
        QVERIFY(!x->findMapped(question));
    } else {
        QVERIFY(x->waitForMapped(question));
        QTest::qWait(700);
        QCOMPARE(x->position(), QPoint(419, 392)); // held back until answered
    }
    back->closeInput();
    QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
}

REMOTE_XVFB_TEST_MAIN(TestE2eApproval, 1920, 1080)
#include "tst_e2e_approval.moc"
