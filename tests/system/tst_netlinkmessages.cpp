#include "NetlinkMessages.h"

#include <QByteArray>
#include <QTest>

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace {

// One message of the given type with `payload` bytes after its header, padded as the kernel
// pads; `declared` overrides the length it claims.
QByteArray message(quint16 type, int payload = 16, qint64 declared = -1)
{
    nlmsghdr header{};
    header.nlmsg_len = quint32(declared >= 0 ? declared : qint64(NLMSG_LENGTH(payload)));
    header.nlmsg_type = type;
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    bytes.append(QByteArray(payload, '\0'));
    bytes.append(QByteArray(NLMSG_ALIGN(bytes.size()) - bytes.size(), '\0'));
    return bytes;
}

} // namespace

class TestNetlinkMessages : public QObject
{
    Q_OBJECT

private slots:
    void reportsAddressChange_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("expected");

        QTest::newRow("an address added") << message(RTM_NEWADDR) << true;
        QTest::newRow("an address removed") << message(RTM_DELADDR) << true;
        QTest::newRow("a link up or down") << message(RTM_NEWLINK) << true;
        QTest::newRow("a link removed") << message(RTM_DELLINK) << true;
        QTest::newRow("a route only") << message(RTM_NEWROUTE) << false;
        QTest::newRow("a route, then an address")
            << message(RTM_NEWROUTE, 13) + message(RTM_DELADDR) << true;
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("shorter than a header") << message(RTM_NEWADDR).left(8) << false;
        QTest::newRow("claims more than there is") << message(RTM_NEWADDR, 16, 4096) << false;
        QTest::newRow("claims less than its header (would never advance)")
            << message(RTM_NEWADDR, 16, 4) << false;
        QTest::newRow("a whole route, then an address cut short")
            << message(RTM_NEWROUTE) + message(RTM_NEWADDR).left(20) << false;
        QTest::newRow("an error report") << message(NLMSG_ERROR) << false;
    }

    void reportsAddressChange()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, expected);
        QCOMPARE(NetlinkMessages::reportsAddressChange(datagram), expected);
    }
};

QTEST_GUILESS_MAIN(TestNetlinkMessages)
#include "tst_netlinkmessages.moc"
