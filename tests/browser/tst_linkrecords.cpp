// The link by HTTPS requests, as pure parts: the records its down stream is made of, read back
// in any pieces, and how a request for it is judged before and after its body.

#include "HttpRequestHead.h"
#include "LinkRecords.h"
#include "LinkRequest.h"

#include <QTest>

using LinkRecords::Type;

class TestLinkRecords : public QObject
{
    Q_OBJECT

private slots:
    void records_readBackWhateverThePieces_data();
    void records_readBackWhateverThePieces();
    void records_nonsenseFailsTheStream_data();
    void records_nonsenseFailsTheStream();
    void request_judged_data();
    void request_judged();
    void upload_parsed_data();
    void upload_parsed();
};

void TestLinkRecords::records_readBackWhateverThePieces_data()
{
    QTest::addColumn<int>("pieceSize"); // 0: all at once
    QTest::newRow("all at once") << 0;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("pieces of 3") << 3;
    QTest::newRow("pieces of 4096") << 4096;
}

void TestLinkRecords::records_readBackWhateverThePieces()
{
    QFETCH(int, pieceSize);
    const QByteArray jpeg = QByteArray("\xff\xd8", 2) + QByteArray(70000, '\x5a') + "\xff\xd9";
    const QByteArray stream =
        LinkRecords::record(Type::Session, "abc_-123") +
        LinkRecords::record(Type::Text, "SERVER_READY") + LinkRecords::record(Type::Text, {}) +
        LinkRecords::record(Type::Frame, jpeg) + LinkRecords::closeRecord(4010, "renewed");
    LinkRecords::Reader reader;
    std::vector<LinkRecords::Record> records;
    const int step = pieceSize ? pieceSize : int(stream.size());
    for (qsizetype at = 0; at < stream.size(); at += step) {
        for (LinkRecords::Record &r : reader.feed(QByteArrayView(stream).sliced(at).first(
                 qMin<qsizetype>(step, stream.size() - at))))
            records.push_back(std::move(r));
    }
    QVERIFY(!reader.failed());
    QCOMPARE(reader.pending(), 0);
    QCOMPARE(records.size(), std::size_t(5));
    QCOMPARE(records[0].type, Type::Session);
    QCOMPARE(records[0].payload, QByteArray("abc_-123"));
    QCOMPARE(records[1].payload, QByteArray("SERVER_READY"));
    QCOMPARE(records[2].type, Type::Text);
    QVERIFY(records[2].payload.isEmpty());
    QCOMPARE(records[3].type, Type::Frame);
    QCOMPARE(records[3].payload, jpeg);
    QCOMPARE(records[4].type, Type::Close);
    QCOMPARE(LinkRecords::closeCode(records[4].payload), quint16(4010));
    QCOMPARE(records[4].payload.mid(2), QByteArray("renewed"));
    // The header says the length big-endian, after the type.
    QCOMPARE(LinkRecords::header(Type::Frame, 0x010203).toHex(), QByteArray("0300010203"));
}

void TestLinkRecords::records_nonsenseFailsTheStream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("type 0") << QByteArray("\x00\x00\x00\x00\x01x", 6);
    QTest::newRow("type 9") << QByteArray("\x09\x00\x00\x00\x00", 5);
    QTest::newRow("over the bound") << QByteArray("\x03\x7f\xff\xff\xff", 5);
    QTest::newRow("nonsense after a good one") << QByteArray(LinkRecords::record(Type::Text, "ok") +
                                                             QByteArray("\xee\x00\x00\x00\x00", 5));
}

void TestLinkRecords::records_nonsenseFailsTheStream()
{
    QFETCH(QByteArray, bytes);
    LinkRecords::Reader reader;
    const std::vector<LinkRecords::Record> records = reader.feed(bytes);
    QVERIFY(reader.failed());
    QCOMPARE(reader.pending(), 0);
    // What came before the nonsense was read; nothing after it ever is.
    QCOMPARE(records.size(), std::size_t(bytes.startsWith(char(Type::Text)) ? 1 : 0));
    QVERIFY(reader.feed(LinkRecords::record(Type::Text, "later")).empty());
}

void TestLinkRecords::request_judged_data()
{
    QTest::addColumn<QByteArray>("head"); // %H% stands for the server's own host
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodyLength");
    const QByteArray own = "Host: %H%\r\nOrigin: https://%H%\r\n";
    QTest::newRow("down, the page's own")
        << QByteArray("POST /link/down HTTP/1.1\r\n" + own +
                      "Sec-Fetch-Site: same-origin\r\nContent-Length: 43\r\n\r\n")
        << 0 << 43;
    QTest::newRow("up, no fetch metadata")
        << QByteArray("POST /link/up HTTP/1.1\r\n" + own + "Content-Length: 16384\r\n\r\n") << 0
        << 16384;
    QTest::newRow("another site's page")
        << QByteArray("POST /link/up HTTP/1.1\r\nHost: %H%\r\nOrigin: https://evil.example\r\n"
                      "Content-Length: 3\r\n\r\n")
        << 403 << -1;
    QTest::newRow("no origin") << QByteArray(
                                      "POST /link/down HTTP/1.1\r\nHost: %H%\r\nContent-Length: "
                                      "3\r\n\r\n")
                               << 403 << -1;
    QTest::newRow("plain http origin")
        << QByteArray("POST /link/down HTTP/1.1\r\nHost: %H%\r\nOrigin: http://%H%\r\n"
                      "Content-Length: 3\r\n\r\n")
        << 403 << -1;
    QTest::newRow("cross-site fetch")
        << QByteArray("POST /link/up HTTP/1.1\r\n" + own +
                      "Sec-Fetch-Site: cross-site\r\nContent-Length: 3\r\n\r\n")
        << 403 << -1;
    QTest::newRow("same-site, not same origin")
        << QByteArray("POST /link/up HTTP/1.1\r\n" + own +
                      "Sec-Fetch-Site: same-site\r\nContent-Length: 3\r\n\r\n")
        << 403 << -1;
    QTest::newRow("GET") << QByteArray("GET /link/down HTTP/1.1\r\n" + own + "\r\n") << 405 << -1;
    QTest::newRow("chunked") << QByteArray("POST /link/up HTTP/1.1\r\n" + own +
                                           "Transfer-Encoding: chunked\r\n\r\n")
                             << 400 << -1;
    QTest::newRow("no length") << QByteArray("POST /link/up HTTP/1.1\r\n" + own + "\r\n") << 411
                               << -1;
    QTest::newRow("signed length")
        << QByteArray("POST /link/up HTTP/1.1\r\n" + own + "Content-Length: +3\r\n\r\n") << 400
        << -1;
    QTest::newRow("huge length") << QByteArray("POST /link/up HTTP/1.1\r\n" + own +
                                               "Content-Length: 99999999999999\r\n\r\n")
                                 << 400 << -1;
    QTest::newRow("down body over its bound")
        << QByteArray("POST /link/down HTTP/1.1\r\n" + own + "Content-Length: 513\r\n\r\n") << 413
        << -1;
    QTest::newRow("up body over its bound")
        << QByteArray("POST /link/up HTTP/1.1\r\n" + own + "Content-Length: 16385\r\n\r\n") << 413
        << -1;
}

void TestLinkRecords::request_judged()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(int, bodyLength);
    const QByteArray host = "192.168.1.20:8443";
    HttpRequestHead parsed;
    QCOMPARE(HttpRequestHead::parse(head.replace("%H%", host), parsed),
             HttpRequestHead::Result::Complete);
    const std::optional<LinkRequest::Kind> kind = LinkRequest::kindOf(parsed);
    QVERIFY(kind);
    QCOMPARE(*kind,
             parsed.target.contains("down") ? LinkRequest::Kind::Down : LinkRequest::Kind::Up);
    qsizetype length = -1;
    QCOMPARE(LinkRequest::judge(parsed, *kind, host, &length), status);
    QCOMPARE(length, qsizetype(bodyLength));
}

void TestLinkRecords::upload_parsed_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("lines") << QByteArray("Ab-_9\nMOUSE:1,2\nBTN:LEFT") << true
                           << QByteArray("Ab-_9") << QByteArray("MOUSE:1,2\nBTN:LEFT");
    QTest::newRow("still here, nothing to say")
        << QByteArray("Ab-_9") << true << QByteArray("Ab-_9") << QByteArray();
    QTest::newRow("no session") << QByteArray("\nCLIENT_HELLO") << false << QByteArray()
                                << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
    QTest::newRow("not a session name")
        << QByteArray("a b\nCLIENT_HELLO") << false << QByteArray() << QByteArray();
    QTest::newRow("session name too long") << QByteArray(QByteArray(65, 'a') + "\nCLIENT_HELLO")
                                           << false << QByteArray() << QByteArray();
}

void TestLinkRecords::upload_parsed()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QByteArray, session);
    QFETCH(QByteArray, lines);
    const std::optional<LinkRequest::Upload> upload = LinkRequest::parseUpload(body);
    QCOMPARE(upload.has_value(), valid);
    if (upload) {
        QCOMPARE(upload->session, session);
        QCOMPARE(upload->lines, lines);
    }
}

QTEST_APPLESS_MAIN(TestLinkRecords)
#include "tst_linkrecords.moc"
