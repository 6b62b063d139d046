#include "FrameLineDemuxer.h"
#include "PhoneGreeter.h"
#include "PhoneLink.h"
#include "ScreenFrame.h"
#include "WifiServer.h"
#include "WifiTestSupport.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace {

// One request a fake source saw.
struct SeenRequest
{
    int profile;
    bool force;
};

// What the fake frame sources of a server saw and what they hand out. The server makes a source
// per stream and calls it from its worker threads, so everything here is behind a lock.
class FakeFrames
{
public:
    QList<SeenRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    QList<int> profiles() const
    {
        QList<int> list;
        for (const SeenRequest &r : requests())
            list.append(r.profile);
        return list;
    }
    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    int sources() const
    {
        std::lock_guard lock(m_mutex);
        return m_sources;
    }
    int encodesDone() const
    {
        std::lock_guard lock(m_mutex);
        return m_encodesDone;
    }
    void setJpeg(const QByteArray &jpeg)
    {
        std::lock_guard lock(m_mutex);
        m_jpeg = jpeg;
    }
    // No picture unless the frame is forced, as on a screen where nothing moves.
    void setStill(bool still)
    {
        std::lock_guard lock(m_mutex);
        m_still = still;
    }
    void setNoPictures(bool none)
    {
        std::lock_guard lock(m_mutex);
        m_noPictures = none;
    }
    // Frames carry a running number and their profile instead of the fixed JPEG.
    void setNumbered(bool numbered)
    {
        std::lock_guard lock(m_mutex);
        m_numbered = numbered;
    }
    void holdEncoding(bool hold)
    {
        {
            std::lock_guard lock(m_mutex);
            m_holdEncoding = hold;
        }
        m_changed.notify_all();
    }
    int encodesStarted() const
    {
        std::lock_guard lock(m_mutex);
        return m_encodesStarted;
    }
    QByteArray fixedFrame() const
    {
        std::lock_guard lock(m_mutex);
        return ScreenFrame::build(m_jpeg);
    }

    void sourceMade()
    {
        std::lock_guard lock(m_mutex);
        ++m_sources;
    }
    bool picture(const FrameRequest &request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.append({request.streamProfile, request.force});
        return !m_noPictures && (!m_still || request.force);
    }
    QByteArray encode(const FrameRequest &request)
    {
        std::unique_lock lock(m_mutex);
        ++m_encodesStarted;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holdEncoding; });
        ++m_encodesDone;
        if (m_numbered)
            return ScreenFrame::build("frame " + QByteArray::number(++m_numberedFrames) +
                                      " profile " + QByteArray::number(request.streamProfile));
        return ScreenFrame::build(m_jpeg);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<SeenRequest> m_requests;
    QByteArray m_jpeg = QByteArray("\xff\xd8 fake \xff\xd9");
    bool m_still = false;
    bool m_noPictures = false;
    bool m_numbered = false;
    bool m_holdEncoding = false;
    int m_sources = 0;
    int m_encodesStarted = 0;
    int m_encodesDone = 0;
    int m_numberedFrames = 0;
};

class FakeFrameSource : public FrameSource
{
public:
    explicit FakeFrameSource(std::shared_ptr<FakeFrames> state) : m_state(std::move(state))
    {
        m_state->sourceMade();
    }
    ScreenPixels picture(const FrameRequest &request) override
    {
        if (!m_state->picture(request))
            return {};
        return {m_pixel, 4, 1, 1};
    }
    QByteArray encode(const ScreenPixels &, const FrameRequest &request) override
    {
        return m_state->encode(request);
    }

private:
    std::shared_ptr<FakeFrames> m_state;
    const std::uint8_t m_pixel[4] = {};
};

// The frames and lines a phone received, cut apart the way the phone app cuts them.
struct ReceivedItems
{
    QList<QByteArray> frames;
    QList<QByteArray> lines;
    int errors = 0;

    explicit ReceivedItems(const QByteArray &bytes)
    {
        FrameLineDemuxer demuxer;
        demuxer.append(bytes);
        while (const auto item = demuxer.next()) {
            if (item->kind == FrameLineDemuxer::Item::Kind::Frame)
                frames.append(item->data);
            else if (item->kind == FrameLineDemuxer::Item::Kind::Line)
                lines.append(item->data);
            else
                ++errors;
        }
    }
};

} // namespace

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
    void forcedFrames_atStartAfterProfileAndAfterADroppedFrame();
    void stillScreen_ticksGrabNothingBetweenForcedFrames();
    void storm_profileSwitchesAndStopStart_framesWholeInOrder();
    void newPhone_afterStream_noFrameBeforeItsOwnStart();
    void eachStream_hasASourceOfItsOwn();

private:
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<WifiServer> server;
    std::unique_ptr<PhoneGreeter> greeter;
    std::shared_ptr<FakeFrames> frames;
    QTimer *timer = nullptr;
    std::unique_ptr<QTcpSocket> connectAndWait();
};

void TestWifiStream::init()
{
    log = std::make_unique<LogCapture>();
    server = std::make_unique<WifiServer>(0, nullptr, 0);
    greeter = std::make_unique<PhoneGreeter>(*server);
    frames = std::make_shared<FakeFrames>();
    server->setFrameSourceFactory(
        [state = frames] { return std::make_unique<FakeFrameSource>(state); });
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
    auto client = connectGreetedPhone(server->serverPort());
    if (!client || (connected.isEmpty() && !connected.wait(5000)))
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
    QTRY_VERIFY(frames->count() > 0);
    QCOMPARE(frames->profiles().first(), used);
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

    const QByteArray frame = frames->fixedFrame();
    QTRY_VERIFY(received.data.size() >= 3 * frame.size());
    server->setStreamingEnabled(false);
    QVERIFY(log->debugLines().endsWith("Screen streaming paused."));
    // Stopping waited for the frame in work and dropped it: every frame the server wrote was
    // encoded, and all of them arrive whole.
    const int written = frames->encodesDone();
    QTRY_VERIFY(received.data.size() % frame.size() == 0 &&
                received.data.size() / frame.size() <= written);
    QCOMPARE(received.data, frame.repeated(received.data.size() / frame.size()));
    QCOMPARE(frames->profiles().count(1), frames->count());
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
    QTRY_VERIFY(frames->count() > 0);
    log->clear();

    server->configureStream(0);

    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 33);
    QCOMPARE(log->debugLines(), QStringList{"Stream configured: Low (540p @ 30 FPS)"});
    const auto before = frames->count();
    QTRY_VERIFY(frames->count() > before);
    QCOMPARE(frames->profiles().last(), 0);
    QCOMPARE(frames->sources(), 1);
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
    QCOMPARE(frames->sources(), 1);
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
    QCOMPARE(frames->sources(), 0);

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
    QTRY_VERIFY(frames->count() > 0);

    QSignalSpy gone(server->currentLink(), &PhoneLink::closed);
    client->disconnectFromHost();
    QTRY_COMPARE(gone.count(), 1);
    QVERIFY(!timer->isActive());
    const auto attempted = frames->count();

    auto next = connectAndWait();
    QVERIFY(next);
    QVERIFY(!timer->isActive());
    QCOMPARE(frames->count(), attempted);
    server->setStreamingEnabled(true);
    QCOMPARE(log->debugLines(), QStringList{"Screen streaming started at 30 FPS"});
    QTRY_VERIFY(frames->count() > attempted);
    QCOMPARE(frames->profiles().last(), 0);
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
    auto *link = qobject_cast<WifiPhoneLink *>(server->currentLink());
    QVERIFY(link);
    client->setReadBufferSize(1024);

    frames->setJpeg(QByteArray(512 * 1024, 'j'));
    const qint64 frameSize = frames->fixedFrame().size();
    // The most ever waiting for the phone, in the server's socket and the system's, looked at
    // after every tick.
    qint64 mostWaiting = 0;
    const auto look = [&] { mostWaiting = std::max(mostWaiting, link->unsentBytes()); };
    QSignalSpy ticks(timer, &QTimer::timeout);
    connect(timer, &QTimer::timeout, this, look);
    server->setStreamingEnabled(true);

    // The phone reads nothing: once what it took in fills its buffers, the bytes stay unsent,
    // the same from one look to the next.
    qint64 lastSeen = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const qint64 now = link->unsentBytes();
            const bool still = now > 0 && now == lastSeen;
            lastSeen = now;
            return still;
        }(),
        20000);
    // Frames asked for before the link stalled may still come out of the worker; from then on
    // the ticks ask for nothing.
    const auto ticksWhenFull = ticks.count();
    QTRY_VERIFY(ticks.count() >= ticksWhenFull + 5);
    const auto picturesWhenFull = frames->count();
    QTRY_VERIFY(ticks.count() >= ticksWhenFull + 15);
    QCOMPARE(frames->count(), picturesWhenFull);
    look();
    QVERIFY2(mostWaiting <= WifiServer::streamBacklogLimit + frameSize,
             "a frame was queued behind a full backlog");

    // Reading again drains the backlog and frames flow again.
    client->setReadBufferSize(0);
    ReceivedBytes received(client.get());
    QTRY_VERIFY_WITH_TIMEOUT(frames->count() > picturesWhenFull + 3, 20000);
    QVERIFY(mostWaiting <= WifiServer::streamBacklogLimit + frameSize);
}

void TestWifiStream::emptyFrame_sendsNothing()
{
    frames->setNoPictures(true);
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes received(client.get());
    server->setStreamingEnabled(true);
    QTRY_VERIFY(frames->count() >= 3);

    // A line sent now arrives first: no frame bytes were queued ahead of it.
    server->currentLink()->sendLine("MARK");
    QTRY_COMPARE(received.data, QByteArray("MARK\n"));
}

void TestWifiStream::forcedFrames_atStartAfterProfileAndAfterADroppedFrame()
{
    // On a still screen only forced frames have a picture.
    frames->setStill(true);
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes received(client.get());
    const QByteArray frame = frames->fixedFrame();
    server->setStreamingEnabled(true);
    // The phone that just asked gets a picture whether or not the screen changed; later ticks
    // only when it did.
    QTRY_COMPARE(received.data, frame);
    QVERIFY(frames->requests().first().force);
    QTRY_VERIFY(!frames->requests().last().force);

    server->configureStream(0);
    // A picture begun before the switch may still be seen after it; the first of the new profile
    // is forced.
    QTRY_COMPARE(received.data, frame.repeated(2));
    const QList<SeenRequest> seen = frames->requests();
    const auto firstLow =
        std::find_if(seen.begin(), seen.end(), [](const SeenRequest &r) { return r.profile == 0; });
    QVERIFY(firstLow != seen.end() && firstLow->force);

    // A frame that finds the phone's backlog full is dropped; what it carried is sent again once
    // the backlog drains, though the screen stayed still.
    frames->holdEncoding(true);
    const int started = frames->encodesStarted();
    server->configureStream(1);
    QTRY_VERIFY(frames->encodesStarted() > started);
    client->setReadBufferSize(1024);
    const QByteArray filler(3 * 1024 * 1024, 'q');
    server->currentLink()->sendLine(filler);
    auto *accepted = server->findChild<QTcpSocket *>();
    QVERIFY(accepted);
    QTRY_VERIFY(accepted->bytesToWrite() > WifiServer::streamBacklogLimit);
    const int done = frames->encodesDone();
    frames->holdEncoding(false);
    QTRY_VERIFY(frames->encodesDone() > done);
    client->setReadBufferSize(0);
    const QByteArray expected = frame.repeated(2) + filler + '\n' + frame;
    QTRY_VERIFY_WITH_TIMEOUT(received.data.size() >= expected.size(), 20000);
    QCOMPARE(received.data.left(expected.size()), expected);
}

void TestWifiStream::stillScreen_ticksGrabNothingBetweenForcedFrames()
{
    frames->setStill(true);
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes received(client.get());
    QSignalSpy ticks(timer, &QTimer::timeout);
    server->setStreamingEnabled(true);
    const qsizetype frameSize = frames->fixedFrame().size();

    // The first frame at once, then one a second however still the screen: over some 60 ticks,
    // a few frames at most, and at least one refresh.
    QTRY_VERIFY_WITH_TIMEOUT(received.data.size() >= 2 * frameSize, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 60, 10000);
    const auto picturesMade = frames->encodesDone();
    QVERIFY2(
        picturesMade < ticks.count() / 10,
        qPrintable(QStringLiteral("%1 frames in %2 ticks").arg(picturesMade).arg(ticks.count())));
    QVERIFY(frames->count() >= ticks.count() / 2); // every tick still asked

    // A profile change shows at once.
    const qsizetype before = received.data.size();
    server->configureStream(0);
    QTRY_VERIFY(received.data.size() > before);
    QCOMPARE(received.data.size() % frameSize, 0);
}

void TestWifiStream::storm_profileSwitchesAndStopStart_framesWholeInOrder()
{
    frames->setNumbered(true);
    auto client = connectAndWait();
    QVERIFY(client);
    ReceivedBytes received(client.get());
    QRandomGenerator random(4711);
    QList<int> profilesChosen{1};
    for (int step = 0; step < 60; ++step) {
        switch (random.bounded(4)) {
        case 0:
        case 1: {
            const int profile = int(random.bounded(2));
            server->configureStream(profile);
            if (profile != profilesChosen.last())
                profilesChosen.append(profile);
            break;
        }
        case 2:
            server->setStreamingEnabled(false);
            break;
        default:
            server->setStreamingEnabled(true);
            break;
        }
        // Sometimes until a frame arrives, sometimes at once: the switches land at every stage
        // of the pipeline.
        if (random.bounded(2) && timer->isActive()) {
            const auto size = received.data.size();
            QTRY_VERIFY(received.data.size() > size);
        } else {
            QCoreApplication::processEvents();
        }
    }
    server->setStreamingEnabled(true);
    const auto size = received.data.size();
    QTRY_VERIFY(received.data.size() > size);
    server->setStreamingEnabled(false);
    // Whatever was written before the stop arrives; the stop waited for the frame in work.
    const int encoded = frames->encodesDone();
    QTRY_VERIFY(ReceivedItems(received.data).frames.size() > 0);

    const ReceivedItems items(received.data);
    QCOMPARE(items.errors, 0);
    QVERIFY(items.lines.isEmpty());
    QVERIFY(items.frames.size() <= encoded);
    int lastNumber = 0;
    QList<int> profileRuns;
    for (const QByteArray &frame : items.frames) {
        const QList<QByteArray> words = frame.split(' ');
        QCOMPARE(words.size(), 4);
        QCOMPARE(words.at(0), QByteArray("frame"));
        const int number = words.at(1).toInt();
        QVERIFY2(number > lastNumber, "frames out of order");
        lastNumber = number;
        const int profile = words.at(3).toInt();
        if (profileRuns.isEmpty() || profileRuns.last() != profile)
            profileRuns.append(profile);
    }
    // No frame of an old profile after one of a newer: the profiles seen, in order, are the
    // profiles chosen, some perhaps never shown.
    qsizetype at = 0;
    for (const int profile : profileRuns) {
        while (at < profilesChosen.size() && profilesChosen.at(at) != profile)
            ++at;
        QVERIFY2(at < profilesChosen.size(), "a frame of an old profile came after a switch");
    }
}

void TestWifiStream::newPhone_afterStream_noFrameBeforeItsOwnStart()
{
    auto first = connectAndWait();
    QVERIFY(first);
    server->setStreamingEnabled(true);
    QTRY_VERIFY(frames->encodesDone() > 0);

    // A frame is in the encoder when the phone goes.
    frames->holdEncoding(true);
    const int started = frames->encodesStarted() + 1;
    QTRY_VERIFY(frames->encodesStarted() >= started);
    std::thread releaser([state = frames] {
        // Let go only once the server is tearing the stream down and waits for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state->holdEncoding(false);
    });
    QSignalSpy gone(server->currentLink(), &PhoneLink::closed);
    first->abort();
    QTRY_COMPARE(gone.count(), 1);
    releaser.join();

    auto second = connectAndWait();
    QVERIFY(second);
    ReceivedBytes received(second.get());
    second->write("CLIENT_HELLO\n");
    QTRY_COMPARE(received.data, QByteArray("SERVER_READY\n"));
    // Dozens of ticks' worth, had the old stream lived on: nothing but the greeting.
    QTest::qWait(300);
    QCOMPARE(received.data, QByteArray("SERVER_READY\n"));
    QVERIFY(!timer->isActive());

    server->setStreamingEnabled(true);
    QTRY_VERIFY(ReceivedItems(received.data).frames.size() >= 2);
    QCOMPARE(frames->sources(), 2);
}

void TestWifiStream::eachStream_hasASourceOfItsOwn()
{
    auto client = connectAndWait();
    QVERIFY(client);
    for (int round = 1; round <= 3; ++round) {
        server->setStreamingEnabled(true);
        QTRY_VERIFY(frames->encodesDone() >= round);
        server->setStreamingEnabled(false);
        QCOMPARE(frames->sources(), round);
    }
}

QTEST_GUILESS_MAIN(TestWifiStream)
#include "tst_wifistream.moc"
