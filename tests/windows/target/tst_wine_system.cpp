// The Windows side of what the computer tells the program: the power broadcast reaching the
// sleep watch's own hidden window, which is there even while no Qt window has been shown. Built
// for Windows and run under Wine.

#include "SleepWatch.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <windows.h>

class TestWineSystem : public QObject
{
    Q_OBJECT

private slots:
    void powerBroadcast_reported_data();
    void powerBroadcast_reported();
};

void TestWineSystem::powerBroadcast_reported_data()
{
    QTest::addColumn<unsigned>("event");
    QTest::addColumn<int>("sleeps");
    QTest::addColumn<int>("wakes");
    QTest::newRow("suspend") << unsigned(PBT_APMSUSPEND) << 1 << 0;
    QTest::newRow("resumed automatically") << unsigned(PBT_APMRESUMEAUTOMATIC) << 0 << 1;
    QTest::newRow("a power source change: neither") << unsigned(PBT_APMPOWERSTATUSCHANGE) << 0 << 0;
}

void TestWineSystem::powerBroadcast_reported()
{
    QFETCH(unsigned, event);
    QFETCH(int, sleeps);
    QFETCH(int, wakes);
    const std::unique_ptr<SleepWatch> watch = createPlatformSleepWatch();
    QSignalSpy sleeping(watch.get(), &SleepWatch::aboutToSleep);
    QSignalSpy woke(watch.get(), &SleepWatch::wokeUp);
    // As the system sends it: to every top-level window, hidden ones included.
    DWORD_PTR result = 0;
    QVERIFY(SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, WPARAM(event), 0,
                                SMTO_ABORTIFHUNG, 5000, &result));
    QCOMPARE(sleeping.size(), sleeps);
    QCOMPARE(woke.size(), wakes);
}

QTEST_GUILESS_MAIN(TestWineSystem)
#include "tst_wine_system.moc"
