// The wire's own words: discovery requests and replies, and the screen frame header.

#include "Protocol.h"
#include "ScreenFrame.h"

#include <QTest>

// These checks work on byte arrays and strings alone, so they need neither a socket nor an event
// loop.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void discoveryRequest_data();
    void discoveryRequest();
    void discoveryReply_roundTrips();
    void parseDiscoveryReply_data();
    void parseDiscoveryReply();
    void frame_1234ByteJpeg_has8ByteHeader();
    void frame_emptyJpeg_isNoFrame();
};

void TestProtocol::discoveryRequest_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("request");
    QTest::newRow("plain") << QByteArray("DISCOVER_REMOTE_SERVER") << true;
    QTest::newRow("line feed") << QByteArray("DISCOVER_REMOTE_SERVER\n") << true;
    // Whitespace on either side is ignored, but what remains must match exactly, case included.
    QTest::newRow("blanks around") << QByteArray("  DISCOVER_REMOTE_SERVER \r\n") << true;
    QTest::newRow("lower case") << QByteArray("discover_remote_server") << false;
    QTest::newRow("more after it") << QByteArray("DISCOVER_REMOTE_SERVER now") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestProtocol::discoveryRequest()
{
    QFETCH(QByteArray, datagram);
    QTEST(Protocol::isDiscoveryRequest(datagram), "request");
}

void TestProtocol::discoveryReply_roundTrips()
{
    const QByteArray reply = Protocol::discoveryReply(QStringLiteral("desk-\u00e9"), 8080);
    QCOMPARE(reply, QByteArray("SERVER_ACK:desk-\xc3\xa9:8080"));
    const auto answer = Protocol::parseDiscoveryReply(reply);
    QVERIFY(answer);
    QCOMPARE(answer->hostName, QStringLiteral("desk-\u00e9"));
    QCOMPARE(answer->commandPort, quint16(8080));
}

void TestProtocol::parseDiscoveryReply_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("plain") << QByteArray("SERVER_ACK:desk:8080") << true << "desk" << 8080;
    // The port follows the last colon, so earlier colons belong to the host: "a:b:9" splits into
    // "a:b" and 9.
    QTest::newRow("host with colon") << QByteArray("SERVER_ACK:a:b:9") << true << "a:b" << 9;
    QTest::newRow("empty host") << QByteArray("SERVER_ACK::8080") << true << "" << 8080;
    QTest::newRow("no port") << QByteArray("SERVER_ACK:desk") << false << "" << 0;
    QTest::newRow("port zero") << QByteArray("SERVER_ACK:desk:0") << false << "" << 0;
    // One above the largest 16-bit port; cut down to quint16 it would wrap to 0, so the range has
    // to be checked before narrowing.
    QTest::newRow("port too big") << QByteArray("SERVER_ACK:desk:65536") << false << "" << 0;
    QTest::newRow("other text") << QByteArray("DISCOVER_REMOTE_SERVER") << false << "" << 0;
}

void TestProtocol::parseDiscoveryReply()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto answer = Protocol::parseDiscoveryReply(datagram);
    QCOMPARE(answer.has_value(), valid);
    // An invalid reply gives an empty optional, which must not be dereferenced; the host and port
    // in those rows are only fillers.
    if (valid) {
        QCOMPARE(answer->hostName, host);
        QCOMPARE(int(answer->commandPort), port);
    }
}

void TestProtocol::frame_1234ByteJpeg_has8ByteHeader()
{
    QByteArray jpeg(1234, '\0');
    // Multiplying by 7 steps through the 256 byte values before repeating, so a payload shifted by
    // a few bytes would not compare equal.
    for (int i = 0; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<char>(i * 7);
    const QByteArray frame = ScreenFrame::build(jpeg);
    QCOMPARE(frame.size(), 1242);
    // The four tag bytes "IMG:", then the length with its high byte first: 0x04D2 is 4 * 256 + 210
    // = 1234.
    QCOMPARE(frame.left(8), QByteArray::fromHex("494D473A000004D2"));
    QCOMPARE(frame.mid(8), jpeg);
    QCOMPARE(ScreenFrame::readLength(frame.constData()), quint32(1234));
    // Sized once: no slack left over from growing while appending.
    QCOMPARE(frame.capacity(), frame.size());
}

void TestProtocol::frame_emptyJpeg_isNoFrame()
{
    // An empty result lets a caller see that there is nothing to send, instead of sending a header
    // with length zero.
    QVERIFY(ScreenFrame::build({}).isEmpty());
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
