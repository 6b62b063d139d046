#include "LinkRecorder.h"
#include "SanitizerBuild.h"
#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

// Hostile input from the network: random bytes, NUL lines, invalid UTF-8, endless lines and a
// storm of short connections. The server must survive all of it, keep its memory bounded and
// still serve a normal phone afterwards.
class TestWifiRobustness : public QObject
{
    Q_OBJECT

private slots:
    void hostileTraffic_serverSurvives_memoryBounded_normalClientWorks();

private:
    void hostileRound(WifiServer &server, QRandomGenerator &random);
    void connectCloseCycles(WifiServer &server, int cycles);
    void normalClientWorks(WifiServer &server);

    std::unique_ptr<LinkRecorder> links;
};

// Resident memory of this process in bytes, or -1 where the figure is not available.
static qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : -1;
}

static bool writeAll(QTcpSocket &socket, const QByteArray &bytes)
{
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void TestWifiRobustness::hostileRound(WifiServer &server, QRandomGenerator &random)
{
    const int opened = links->opened;
    const int closed = links->closed;
    auto client = connectClient(server.serverPort());
    QVERIFY(client);
    client->write("CLIENT_HELLO\n");
    QTRY_COMPARE(links->opened, opened + 1);

    QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QVERIFY(writeAll(*client, noise));
    QVERIFY(writeAll(*client, QByteArray(200, '\0').append('\n').repeated(2000)));
    QVERIFY(writeAll(*client, QByteArray("\xff\xfe\xc0\x80\xed\xa0\x80\n").repeated(5000)));
    // Far over the limit without a line feed, in pieces the server reads one by one.
    for (int i = 0; i < 64; ++i)
        QVERIFY(writeAll(*client, QByteArray(16 * 1024, 'A' + char(i % 26))));
    client->disconnectFromHost();
    QTRY_COMPARE(links->closed, closed + 1);
}

void TestWifiRobustness::connectCloseCycles(WifiServer &server, int cycles)
{
    const int opened = links->opened;
    const int closed = links->closed;
    for (int i = 0; i < cycles; ++i) {
        auto client = connectClient(server.serverPort());
        QVERIFY(client);
        client->write("CLIENT_HELLO\n");
        QVERIFY2(waitUntil([&] { return links->opened == opened + i + 1; }),
                 qPrintable(QStringLiteral("cycle %1: the link never opened").arg(i)));
        if (i % 3 == 0)
            client->write("MOUSE:1,");
        if (i % 2 == 0)
            client->abort();
        else
            client->disconnectFromHost();
        // Every cycle is seen through; a cycle that is refused as a duplicate instead is just as
        // valid but would not be counted here.
        QVERIFY2(waitUntil([&] { return links->closed == closed + i + 1; }),
                 qPrintable(QStringLiteral("cycle %1: the link never closed").arg(i)));
    }
}

void TestWifiRobustness::normalClientWorks(WifiServer &server)
{
    const int opened = links->opened;
    auto client = connectClient(server.serverPort());
    QVERIFY(client);
    links->lines.clear();
    links->keepLines = true;
    ReceivedBytes replies(client.get());
    client->write("CLIENT_HELLO\nMOUSE:10,-4\n");
    QTRY_COMPARE(links->opened, opened + 1);
    QTRY_COMPARE(replies.data, QByteArray("SERVER_READY\n"));
    QTRY_COMPARE(links->lines, QStringList{"MOUSE:10,-4"});

    const int closed = links->closed;
    client->disconnectFromHost();
    QTRY_COMPARE(links->closed, closed + 1);
}

void TestWifiRobustness::hostileTraffic_serverSurvives_memoryBounded_normalClientWorks()
{
    LogCapture log;
    WifiServer server(0, nullptr, 0);
    QVERIFY(server.startServer());
    links = std::make_unique<LinkRecorder>(&server);
    links->greet = true;
    links->keepLines = false;
    qsizetype linesPassedOn = 0;
    links->onLine = [&](PhoneLink *, const QString &) { ++linesPassedOn; };
    QRandomGenerator random(20240601);

    // The first round warms up allocator and socket buffers; later rounds must not add to it.
    hostileRound(server, random);
    connectCloseCycles(server, 200);
    if (QTest::currentTestFailed())
        return;
    const qint64 warm = residentBytes();

    for (int round = 0; round < 3 && !QTest::currentTestFailed(); ++round)
        hostileRound(server, random);
    connectCloseCycles(server, 1000);
    if (QTest::currentTestFailed())
        return;
    normalClientWorks(server);
    if (QTest::currentTestFailed())
        return;

    // Each round carries 2,000 NUL lines and 5,000 invalid UTF-8 lines besides the noise.
    QVERIFY(linesPassedOn > 4 * 7000);
    QCOMPARE(log.count("Client disconnected."), 4 + 200 + 1000 + 1);
    const qint64 after = residentBytes();
    if (residentMemoryIsMeaningful && warm > 0 && after > 0) {
        std::printf("lines passed on %lld; resident memory after warm-up %lld KiB, after the "
                    "hostile rounds %lld KiB\n",
                    qint64(linesPassedOn), warm / 1024, after / 1024);
        QVERIFY2(after - warm < 32 * 1024 * 1024, "resident memory grew by 32 MiB or more");
    }
}

QTEST_GUILESS_MAIN(TestWifiRobustness)
#include "tst_wifirobustness.moc"
