#include "FakeLogin1.h"
#include "LogindSleepWatch.h"
#include "PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// A round trip to the bus daemon on `bus`: every reply to what was sent on it before has come.
void settle(QDBusConnection bus)
{
    bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    QCoreApplication::processEvents();
}

} // namespace

class TestLogindSleepWatch : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(bus->start());
    }

    void cleanup()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("watch"));
        QDBusConnection::disconnectFromBus(QStringLiteral("login1"));
        bus.reset();
    }

    void sleepAndWake_reportedAndWaitedFor()
    {
        FakeLogin1 login1;
        QVERIFY(login1.publish(bus->connect(QStringLiteral("login1"))));
        LogindSleepWatch watch(bus->connect(QStringLiteral("watch")));
        QSignalSpy sleeping(&watch, &SleepWatch::aboutToSleep);
        QSignalSpy woke(&watch, &SleepWatch::wokeUp);

        // A delay lock from the start, so that a sleep waits for the farewells.
        QTRY_VERIFY(watch.holdsDelayLock());
        QCOMPARE(login1.inhibitCalls(),
                 QStringList{QStringLiteral(
                     "sleep Kelvo Remote Server Saying goodbye to the connected phone delay")});
        QCOMPARE(login1.locksHeld(), 1);

        login1.prepareForSleep(true);
        QTRY_COMPARE(sleeping.size(), 1);
        QCOMPARE(woke.size(), 0);
        // The computer sleeps only once the program is done.
        QCOMPARE(login1.locksHeld(), 1);
        watch.readyToSleep();
        QTRY_COMPARE(login1.locksHeld(), 0);

        login1.prepareForSleep(false);
        QTRY_COMPARE(woke.size(), 1);
        QCOMPARE(sleeping.size(), 1);
        // Ready for the next sleep.
        QTRY_COMPARE(login1.locksHeld(), 1);
        QCOMPARE(login1.inhibitCalls().size(), 2);
    }

    void noLogind_nothingReportedNothingSaid_data()
    {
        QTest::addColumn<bool>("busThere");
        QTest::newRow("a bus without logind") << true;
        QTest::newRow("no bus at all") << false;
    }

    void noLogind_nothingReportedNothingSaid()
    {
        QFETCH(bool, busThere);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QDBusConnection connection =
            busThere ? bus->connect(QStringLiteral("watch"))
                     : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                     QStringLiteral("watch"));
        QCOMPARE(connection.isConnected(), busThere);
        LogindSleepWatch watch(connection);
        QSignalSpy sleeping(&watch, &SleepWatch::aboutToSleep);
        QSignalSpy woke(&watch, &SleepWatch::wokeUp);
        if (busThere)
            settle(connection);
        QVERIFY(!watch.holdsDelayLock());
        // Said without a lock to give back, and nothing comes of it.
        watch.readyToSleep();
        QCOMPARE(sleeping.size(), 0);
        QCOMPARE(woke.size(), 0);
    }

    void signalFromAnotherSender_ignored()
    {
        FakeLogin1 login1;
        QVERIFY(login1.publish(bus->connect(QStringLiteral("login1"))));
        LogindSleepWatch watch(bus->connect(QStringLiteral("watch")));
        QSignalSpy sleeping(&watch, &SleepWatch::aboutToSleep);
        QTRY_VERIFY(watch.holdsDelayLock());

        // Anyone on the bus may send a signal of that name; only logind's counts.
        QDBusConnection impostor = bus->connect(QStringLiteral("impostor"));
        QDBusMessage fake = QDBusMessage::createSignal(
            LogindSleepWatch::path, LogindSleepWatch::interface, QStringLiteral("PrepareForSleep"));
        fake << true;
        QVERIFY(impostor.send(fake));
        settle(impostor);
        // logind's own, sent after, arrives after: the impostor's was dropped by then.
        login1.prepareForSleep(true);
        QTRY_COMPARE(sleeping.size(), 1);
        settle(QDBusConnection(QStringLiteral("watch")));
        QCOMPARE(sleeping.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

private:
    std::unique_ptr<PrivateSessionBus> bus;
};

QTEST_GUILESS_MAIN(TestLogindSleepWatch)
#include "tst_logindsleepwatch.moc"
