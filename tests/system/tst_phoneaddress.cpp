#include "PhoneAddress.h"

#include <QTest>

namespace {

InterfaceAddresses interface(bool up, bool running, bool loopback, const QStringList &addresses)
{
    InterfaceAddresses entry{up, running, loopback, {}};
    for (const QString &address : addresses)
        entry.addresses.append(QHostAddress(address));
    return entry;
}

InterfaceAddresses loopback()
{
    return interface(true, true, true, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
}

} // namespace

class TestPhoneAddress : public QObject
{
    Q_OBJECT

private slots:
    void choose_data()
    {
        QTest::addColumn<std::vector<InterfaceAddresses>>("interfaces");
        QTest::addColumn<QString>("expected");

        QTest::newRow("loopback only: none") << std::vector{loopback()} << QString();
        QTest::newRow("nothing at all: none") << std::vector<InterfaceAddresses>{} << QString();
        QTest::newRow("the Wi-Fi address")
            << std::vector{loopback(), interface(true, true, false, {"192.168.1.20"})}
            << QStringLiteral("192.168.1.20");
        QTest::newRow("IPv6 before IPv4 on one interface: the IPv4 one")
            << std::vector{loopback(),
                           interface(true, true, false, {"fe80::1", "2001:db8::7", "10.0.0.7"})}
            << QStringLiteral("10.0.0.7");
        QTest::newRow("only IPv6: none")
            << std::vector{loopback(), interface(true, true, false, {"2001:db8::7"})} << QString();
        QTest::newRow("a link without a cable is passed over")
            << std::vector{interface(true, false, false, {"10.1.1.1"}),
                           interface(true, true, false, {"10.2.2.2"})}
            << QStringLiteral("10.2.2.2");
        QTest::newRow("an interface switched down is passed over")
            << std::vector{interface(false, false, false, {"10.1.1.1"})} << QString();
        QTest::newRow("link-local only (no DHCP answered): none")
            << std::vector{loopback(), interface(true, true, false, {"169.254.3.4"})} << QString();
        QTest::newRow("link-local first, then a real one: the real one")
            << std::vector{interface(true, true, false, {"169.254.3.4"}),
                           interface(true, true, false, {"172.16.0.9"})}
            << QStringLiteral("172.16.0.9");
        QTest::newRow("a loopback address on another interface is not shown")
            << std::vector{interface(true, true, false, {"127.0.0.2"})} << QString();
    }

    void choose()
    {
        QFETCH(std::vector<InterfaceAddresses>, interfaces);
        QFETCH(QString, expected);
        const QHostAddress chosen = PhoneAddress::choose(interfaces);
        QCOMPARE(chosen.isNull() ? QString() : chosen.toString(), expected);
    }

    void served_everyAddressOfLiveInterfacesOnce()
    {
        QHostAddress scoped(QStringLiteral("fe80::1"));
        scoped.setScopeId(QStringLiteral("eth0"));
        InterfaceAddresses wifi = interface(true, true, false, {"192.168.1.20"});
        wifi.addresses.append(scoped);
        const std::vector<InterfaceAddresses> interfaces{
            loopback(), wifi, interface(true, false, false, {"10.9.9.9"}),
            interface(true, true, false, {"192.168.1.20"})};
        const QList<QHostAddress> served = PhoneAddress::served(interfaces);
        QCOMPARE(served, (QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1")),
                                              QHostAddress(QStringLiteral("::1")),
                                              QHostAddress(QStringLiteral("192.168.1.20")),
                                              QHostAddress(QStringLiteral("fe80::1"))}));
    }

    void isServed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("expected");
        QTest::newRow("an address served") << QStringLiteral("192.168.1.20") << true;
        QTest::newRow("the same mapped into IPv6") << QStringLiteral("::ffff:192.168.1.20") << true;
        QTest::newRow("loopback") << QStringLiteral("::ffff:127.0.0.1") << true;
        QTest::newRow("an address that is gone") << QStringLiteral("192.168.1.21") << false;
        QTest::newRow("gone, mapped") << QStringLiteral("::ffff:10.0.0.1") << false;
        QTest::newRow("nothing") << QString() << false;
    }

    void isServed()
    {
        QFETCH(QString, address);
        QFETCH(bool, expected);
        const QList<QHostAddress> served{QHostAddress(QStringLiteral("127.0.0.1")),
                                         QHostAddress(QStringLiteral("192.168.1.20"))};
        QCOMPARE(PhoneAddress::isServed(QHostAddress(address), served), expected);
    }
};

QTEST_GUILESS_MAIN(TestPhoneAddress)
#include "tst_phoneaddress.moc"
