#include "NetlinkAddressWatch.h"
#include "PollingAddressWatch.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

bool ip(const QString &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

} // namespace

// The netlink watch, and the look every second that stands in where netlink is refused, in a
// network namespace of the test's own (the test command gives it one), with a veth pair
// it adds and takes away: the kernel here has no dummy interfaces.
class TestNetlinkAddressWatch : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ip(QStringLiteral("link del a0"));
        QVERIFY2(ip(QStringLiteral("link add a0 type veth peer name a1")),
                 "no veth pair: the test needs a network namespace of its own");
        QVERIFY(ip(QStringLiteral("link set a1 up")));
    }

    void cleanup() { ip(QStringLiteral("link del a0")); }

    void change_reported_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("change");

        QTest::newRow("link up") << QStringList{} << QStringLiteral("link set a0 up");
        QTest::newRow("IPv4 address added")
            << QStringList{} << QStringLiteral("addr add 10.61.0.1/24 dev a0");
        QTest::newRow("IPv4 address removed")
            << QStringList{QStringLiteral("addr add 10.61.0.1/24 dev a0")}
            << QStringLiteral("addr del 10.61.0.1/24 dev a0");
        QTest::newRow("IPv6 address added")
            << QStringList{} << QStringLiteral("addr add 2001:db8::61/64 dev a0 nodad");
        QTest::newRow("link removed with its address")
            << QStringList{QStringLiteral("addr add 10.61.0.1/24 dev a0"),
                           QStringLiteral("link set a0 up")}
            << QStringLiteral("link del a0");
    }

    void change_reported()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, change);
        for (const QString &step : before)
            QVERIFY(ip(step));
        NetlinkAddressWatch watch;
        QVERIFY(watch.isWatching());
        QSignalSpy changed(&watch, &AddressWatch::changed);
        QVERIFY(ip(change));
        QTRY_VERIFY(changed.size() >= 1);
    }

    // Where netlink is refused: the look every second sees the same changes.
    void polling_addressComesAndGoes()
    {
        QVERIFY(ip(QStringLiteral("link set a0 up")));
        PollingAddressWatch watch;
        QSignalSpy changed(&watch, &AddressWatch::changed);
        QVERIFY(ip(QStringLiteral("addr add 10.63.0.1/24 dev a0")));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
        QVERIFY(ip(QStringLiteral("addr del 10.63.0.1/24 dev a0")));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);
    }

    void burst_readAtOnce()
    {
        NetlinkAddressWatch watch;
        QSignalSpy changed(&watch, &AddressWatch::changed);
        // Many messages queued before the event loop looks: one read empties the socket, so
        // they come as one signal rather than one each.
        for (int i = 1; i <= 20; ++i)
            QVERIFY(ip(QStringLiteral("addr add 10.62.0.%1/24 dev a0").arg(i)));
        QTRY_VERIFY(changed.size() >= 1);
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNetlinkAddressWatch)
#include "tst_netlinkaddresswatch.moc"
