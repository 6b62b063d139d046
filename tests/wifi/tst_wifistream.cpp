#include "PhoneLink.h"
#include "ScreenFrame.h"
#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// What the fake frame source saw and what it hands out; shared with the test because the
// server owns the source itself.
struct FakeFrames
{
    QList<int> profiles;
    QByteArray jpeg = QByteArray("\xff\xd8 fake \xff\xd9");
    bool empty = false;
    std::function<void()> onCall;
};

class FakeFrameSource : public FrameSource
{
public:
    explicit FakeFrameSource(std::shared_ptr<FakeFrames> state) : state(std::move(state)) {}
    QByteArray nextFrame(int streamProfile) override
    {
        state->profiles.append(streamProfile);
        if (state->onCall)
            state->onCall();
        if (state->empty)
            return {};
        return ScreenFrame::build(state->jpeg);
    }

private:
    std::shared_ptr<FakeFrames> state;
};

class TestWifiStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void configureStream_data();
    void configureStream();
    void start_withClient_ticksSendWholeFrames();
    void start_afterLowProfile_runsAt33ms();
    void profileSwitch_whileRunning_changesIntervalWithoutRestart();
    void secondStart_logsNothing();
    void stop_whileRunning_logsPaused_whileStopped_logsNothing();
    void start_withoutClient_actsAsStop();
    void clientDisconnects_streamStops_profileSurvives();
    void stopServer_stopsStreamSilently();
    void guard_backlogOverLimit_skipsTicksUntilDrained();
    void emptyFrame_sendsNothing();

private:
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<WifiServer> server;
    std::shared_ptr<FakeFrames> frames;
    QTimer *timer = nullptr;
    std::unique_ptr<QTcpSocket> connectAndWait();
};

void TestWifiStream::init()
{
    log = std::make_unique<LogCapture>();
    server = std::make_unique<WifiServer>(0, nullptr, 0);
    frames = std::make_shared<FakeFrames>();
    server->setFrameSource(std::make_unique<FakeFrameSource>(frames));
    QVERIFY(server->startServer());
    timer = server->findChild<QTimer *>(QStringLiteral("streamTimer"));
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    QVERIFY(!timer->isSingleShot());
    log->clear();
}

void TestWifiStream::cleanup()
{
    server.reset();
    log.reset();
}

std::unique_ptr<QTcpSocket> TestWifiStream::connectAndWait()
{
    QSignalSpy connected(server.get(), &WifiServer::linkOpened);
    auto client = connectClient(server->serverPort());
    if (!client || !connected.wait(5000))
        return nullptr;
    log->clear();
    return client;
}

void TestWifiStream::configureStream_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("used");
    QTest::newRow("0 low") << 0 << "Stream configured: Low (540p @ 30 FPS)" << 0;
    QTest::newRow("1 high") << 1 << "Stream configured: Full HD (1080p @ 60 FPS)" << 1;
    QTest::newRow("2 high") << 2 << "Stream configured: Full HD (1080p @ 60 FPS)" << 1;
    QTest::newRow("-1 high") << -1 << "Stream configured: Full HD (1080p @ 60 FPS)" << 1;
}

void TestWifiStream::configureStream()
{
    QFETCH(int, profile);
    QFETCH(QString, logged);
    QFETCH(int, used);

    auto client = connectAndWait();
    QVERIFY(client);
    server->configureStream(profile);
    QCOMPARE(log->debugLines(), QStringList{logged});
    QVERIFY(!timer->isActive());

    server->setStreamingEnabled(true);
    QTRY_VERIFY(!frames->profiles.isEmpty());
    QCOMPARE(frames->profiles.first(), used);
    QCOMPARE(timer->interval(), used == 1 ? 16 : 33);
}

void TestWifiStream::start_withClient_ticksSendWholeFrames()
{
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes received(client.get());

    server->setStreamingEnabled(true);
    QCOMPARE(log->debugLines(), QStringList{"Screen streaming started at 60 FPS"});
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 16);

    const QByteArray frame = ScreenFrame::build(frames->jpeg);
    QTRY_VERIFY(received.data.size() >= 3 * frame.size());
    server->setStreamingEnabled(false);
    QTRY_COMPARE(received.data.size(), frames->profiles.size() * frame.size());
    QCOMPARE(received.data, frame.repeated(frames->profiles.size()));
    QVERIFY(frames->profiles.count(1) == frames->profiles.size());
    QVERIFY(log->debugLines().endsWith("Screen streaming paused."));
}

void TestWifiStream::start_afterLowProfile_runsAt33ms()
{
    auto client = connectAndWait();
    QVERIFY(client);
    server->configureStream(0);
    log->clear();
    server->setStreamingEnabled(true);
    QCOMPARE(log->debugLines(), QStringList{"Screen streaming started at 30 FPS"});
    QCOMPARE(timer->interval(), 33);
}

void TestWifiStream::profileSwitch_whileRunning_changesIntervalWithoutRestart()
{
    auto client = connectAndWait();
    QVERIFY(client);
    server->setStreamingEnabled(true);
    QTRY_VERIFY(!frames->profiles.isEmpty());
    log->clear();

    server->configureStream(0);

    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 33);
    QCOMPARE(log->debugLines(), QStringList{"Stream configured: Low (540p @ 30 FPS)"});
    const auto before = frames->profiles.size();
    QTRY_VERIFY(frames->profiles.size() > before);
    QCOMPARE(frames->profiles.last(), 0);
}

void TestWifiStream::secondStart_logsNothing()
{
    auto client = connectAndWait();
    QVERIFY(client);
    server->setStreamingEnabled(true);
    log->clear();
    server->setStreamingEnabled(true);
    QVERIFY(timer->isActive());
    QVERIFY(log->debugLines().isEmpty());
}

void TestWifiStream::stop_whileRunning_logsPaused_whileStopped_logsNothing()
{
    auto client = connectAndWait();
    QVERIFY(client);
    server->setStreamingEnabled(false);
    QVERIFY(log->debugLines().isEmpty());

    server->setStreamingEnabled(true);
    log->clear();
    server->setStreamingEnabled(false);
    QVERIFY(!timer->isActive());
    QCOMPARE(log->debugLines(), QStringList{"Screen streaming paused."});
}

void TestWifiStream::start_withoutClient_actsAsStop()
{
    server->setStreamingEnabled(true);
    QVERIFY(!timer->isActive());
    QVERIFY(log->debugLines().isEmpty());

    // A phone let go of while output is still queued is gone at once for the stream too,
    // although its socket still sends: nothing starts for it.
    auto client = connectAndWait();
    QVERIFY(client);
    client->setReadBufferSize(1024);
    server->setStreamingEnabled(true);
    server->currentLink()->sendLine(QByteArray(24 * 1024 * 1024, 'q'));
    server->currentLink()->drop();
    QVERIFY(!timer->isActive());
    log->clear();

    server->setStreamingEnabled(true);
    QVERIFY(!timer->isActive());
    QVERIFY(log->debugLines().isEmpty());
}

void TestWifiStream::clientDisconnects_streamStops_profileSurvives()
{
    auto client = connectAndWait();
    QVERIFY(client);
    server->configureStream(0);
    server->setStreamingEnabled(true);
    QTRY_VERIFY(!frames->profiles.isEmpty());

    QSignalSpy gone(server->currentLink(), &PhoneLink::closed);
    client->disconnectFromHost();
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY(!timer->isActive());
    const auto attempted = frames->profiles.size();

    auto next = connectAndWait();
    QVERIFY(next);
    QVERIFY(!timer->isActive());
    QCOMPARE(frames->profiles.size(), attempted);
    server->setStreamingEnabled(true);
    QCOMPARE(log->debugLines(), QStringList{"Screen streaming started at 30 FPS"});
    QTRY_VERIFY(frames->profiles.size() > attempted);
    QCOMPARE(frames->profiles.last(), 0);
}

void TestWifiStream::stopServer_stopsStreamSilently()
{
    auto client = connectAndWait();
    QVERIFY(client);
    server->setStreamingEnabled(true);
    log->clear();
    server->stopServer();
    QVERIFY(!timer->isActive());
    QCOMPARE(log->count("Screen streaming paused."), 0);
}

void TestWifiStream::guard_backlogOverLimit_skipsTicksUntilDrained()
{
    auto client = connectAndWait();
    QVERIFY(client);
    auto *accepted = server->findChild<QTcpSocket *>();
    QVERIFY(accepted);
    client->setReadBufferSize(1024);

    frames->jpeg = QByteArray(512 * 1024, 'j');
    qint64 mostWaitingAtACall = 0;
    frames->onCall = [&] {
        mostWaitingAtACall = std::max(mostWaitingAtACall, accepted->bytesToWrite());
    };
    QSignalSpy ticks(timer, &QTimer::timeout);
    server->setStreamingEnabled(true);

    QTRY_VERIFY_WITH_TIMEOUT(accepted->bytesToWrite() > WifiServer::streamBacklogLimit, 20000);
    const auto framesWhenFull = frames->profiles.size();
    const auto ticksWhenFull = ticks.count();
    QTRY_VERIFY(ticks.count() >= ticksWhenFull + 10);
    QCOMPARE(frames->profiles.size(), framesWhenFull);
    QVERIFY(mostWaitingAtACall <= WifiServer::streamBacklogLimit);
    QVERIFY(accepted->bytesToWrite() <= WifiServer::streamBacklogLimit + frames->jpeg.size() + 8);

    // Reading again drains the backlog and frames flow again.
    client->setReadBufferSize(0);
    ReceivedBytes received(client.get());
    QTRY_VERIFY_WITH_TIMEOUT(frames->profiles.size() > framesWhenFull + 3, 20000);
    QVERIFY(mostWaitingAtACall <= WifiServer::streamBacklogLimit);
}

void TestWifiStream::emptyFrame_sendsNothing()
{
    frames->empty = true;
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes received(client.get());
    server->setStreamingEnabled(true);
    QTRY_VERIFY(frames->profiles.size() >= 3);

    // A line sent now arrives first: no frame bytes were queued ahead of it.
    server->currentLink()->sendLine("MARK");
    QTRY_COMPARE(received.data, QByteArray("MARK\n"));
}

QTEST_GUILESS_MAIN(TestWifiStream)
#include "tst_wifistream.moc"
