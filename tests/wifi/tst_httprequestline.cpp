#include "HttpRequestLine.h"

#include <QTest>

class TestHttpRequestLine : public QObject
{
    Q_OBJECT

private slots:
    void isHttpRequestLine_data();
    void isHttpRequestLine();
};

void TestHttpRequestLine::isHttpRequestLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("http");

    // What browsers send first: plain requests, a cross-origin preflight, a WebSocket upgrade.
    for (const char *method :
         {"GET", "POST", "PUT", "OPTIONS", "HEAD", "CONNECT", "PATCH", "DELETE", "TRACE"})
        QTest::addRow("%s", method) << QByteArray(method) + " / HTTP/1.1" << true;
    QTest::newRow("absolute target")
        << QByteArray("POST http://127.0.0.1:8080/x?y=1 HTTP/1.1") << true;
    QTest::newRow("authority target") << QByteArray("CONNECT 127.0.0.1:8080 HTTP/1.1") << true;
    QTest::newRow("websocket upgrade") << QByteArray("GET /chat HTTP/1.1") << true;
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0") << true;
    QTest::newRow("custom method") << QByteArray("PROPFIND /a HTTP/1.1") << true;

    // What phones send, and near misses.
    QTest::newRow("hello") << QByteArray("CLIENT_HELLO") << false;
    QTest::newRow("text that quotes a request") << QByteArray("TEXT:GET / HTTP/1.1") << false;
    QTest::newRow("key") << QByteArray("KEY:ENTER") << false;
    QTest::newRow("click with comma") << QByteArray("BTN,LEFT") << false;
    QTest::newRow("no version") << QByteArray("GET /") << false;
    QTest::newRow("no target") << QByteArray("GET  HTTP/1.1") << false;
    QTest::newRow("lower-case protocol") << QByteArray("GET / http/1.1") << false;
    QTest::newRow("leading space") << QByteArray(" GET / HTTP/1.1") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestHttpRequestLine::isHttpRequestLine()
{
    QFETCH(QByteArray, line);
    QTEST(::isHttpRequestLine(line), "http");
}

QTEST_APPLESS_MAIN(TestHttpRequestLine)
#include "tst_httprequestline.moc"
