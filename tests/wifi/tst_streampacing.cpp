#include "FrameSource.h"
#include "ScreenFrame.h"
#include "ScreenStream.h"
#include "SendFeed.h"
#include "SystemSendQueue.h"
#include "WifiPhoneLink.h"
#include "WifiTestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

// What a fake system says it still holds, set by the test; with a drain, bytes leave at that
// rate from when it was set, all of them sent and waiting in front of a slow link, and so do
// those added later.
struct SystemBacklog
{
    void drain(qint64 from, qint64 perSecond)
    {
        const std::lock_guard lock(mutex);
        bytes = from;
        drainPerSecond = perSecond;
        since.start();
        settledNs = 0;
    }
    void add(qint64 more)
    {
        const std::lock_guard lock(mutex);
        settle();
        bytes += more;
    }
    qint64 now()
    {
        const std::lock_guard lock(mutex);
        settle();
        return bytes;
    }

    std::mutex mutex;
    std::atomic<qint64> bytes{0};
    qint64 drainPerSecond = 0;
    QElapsedTimer since;
    qint64 settledNs = 0;
    std::atomic<int> adopted{0};
    std::atomic<qint64> cap{0};
    std::atomic<int> acknowledged{0};

private:
    // What left since the last look; the mutex is held.
    void settle()
    {
        if (drainPerSecond == 0)
            return;
        const qint64 ns = since.nsecsElapsed();
        const auto gone =
            static_cast<qint64>(double(drainPerSecond) * double(ns - settledNs) / 1e9);
        if (gone == 0)
            return;
        settledNs = ns;
        bytes = std::max<qint64>(bytes - gone, 0);
    }
};

class FakeSendQueue : public SystemSendQueue
{
public:
    explicit FakeSendQueue(std::shared_ptr<SystemBacklog> backlog) : m_backlog(std::move(backlog))
    {}
    void adopt(qintptr) override { ++m_backlog->adopted; }
    qint64 unsentBytes(qintptr) const override { return m_backlog->now(); }
    qint64 bytesOnTheWay(qintptr) const override { return m_backlog->now(); }
    qint64 bytesNotSent(qintptr) const override { return 0; }
    qint64 leastRoundTripNs(qintptr) const override { return 0; }
    qint64 msSinceAcknowledged(qintptr) const override { return -1; }
    std::unique_ptr<SendRoomWatch> watchRoom(qintptr, qint64, std::function<void()>) override
    {
        return nullptr;
    }
    void capRate(qintptr, qint64 bytesPerSecond) override { m_backlog->cap = bytesPerSecond; }
    void acknowledgeAtOnce(qintptr) override { ++m_backlog->acknowledged; }

private:
    std::shared_ptr<SystemBacklog> m_backlog;
};

// The same frame every time; counts the pictures asked for (from the stream's worker thread).
class CountingSource : public FrameSource
{
public:
    CountingSource(QByteArray frame, std::shared_ptr<std::atomic<int>> pictures)
        : m_frame(std::move(frame)), m_pictures(std::move(pictures))
    {}
    ScreenPixels picture(const FrameRequest &) override
    {
        ++*m_pictures;
        return {m_pixel, 4, 1, 1};
    }
    QByteArray encode(const ScreenPixels &, const FrameRequest &) override { return m_frame; }

private:
    const QByteArray m_frame;
    std::shared_ptr<std::atomic<int>> m_pictures;
    const std::uint8_t m_pixel[4] = {};
};

// Pictures of a compositor that tells of each one it makes, published from a thread of the
// test's, and what the stream's picture thread took of them.
struct AnnouncedPictures
{
    // Publishes the next picture and tells of it, as the stream's thread does.
    void publish()
    {
        std::function<void()> tell;
        {
            const std::lock_guard lock(mutex);
            ++published;
            tell = notice;
        }
        if (tell)
            tell();
    }
    std::vector<std::uint64_t> takenSoFar()
    {
        const std::lock_guard lock(mutex);
        return taken;
    }
    bool picturing()
    {
        const std::lock_guard lock(mutex);
        return inPicture;
    }
    void setHold(bool on)
    {
        {
            const std::lock_guard lock(mutex);
            hold = on;
        }
        released.notify_all();
    }

    std::mutex mutex;
    std::condition_variable released;
    std::function<void()> notice;
    std::uint64_t published = 0;
    // The newest picture at each grab that showed something.
    std::vector<std::uint64_t> taken;
    bool hold = false;
    bool inPicture = false;
};

// A source that tells of each new picture; a picture is only there to grab when one was
// published since the last grab, or the frame is forced. While held, a grab waits after
// reading the picture.
class AnnouncingSource : public FrameSource
{
public:
    AnnouncingSource(QByteArray frame, std::shared_ptr<AnnouncedPictures> pictures)
        : m_frame(std::move(frame)), m_pictures(std::move(pictures))
    {}
    ScreenPixels picture(const FrameRequest &request) override
    {
        std::unique_lock lock(m_pictures->mutex);
        // Read first, then scaled while held: a picture published meanwhile is for the next.
        const std::uint64_t newest = m_pictures->published;
        m_pictures->inPicture = true;
        m_pictures->released.wait(lock, [this] { return !m_pictures->hold; });
        m_pictures->inPicture = false;
        if (!request.force && !m_pictures->taken.empty() && m_pictures->taken.back() == newest)
            return {};
        m_pictures->taken.push_back(newest);
        return {m_pixel, 4, 1, 1};
    }
    QByteArray encode(const ScreenPixels &, const FrameRequest &) override { return m_frame; }
    bool noticeNewPictures(std::function<void()> notice) override
    {
        const std::lock_guard lock(m_pictures->mutex);
        m_pictures->notice = std::move(notice);
        return true;
    }
    ~AnnouncingSource() override
    {
        // Told of no more, as the stream's grabber that goes is.
        const std::lock_guard lock(m_pictures->mutex);
        m_pictures->notice = nullptr;
    }

private:
    const QByteArray m_frame;
    std::shared_ptr<AnnouncedPictures> m_pictures;
    const std::uint8_t m_pixel[4] = {};
};

} // namespace

class TestStreamPacing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unsentBytes_countsTheToolkitsAndTheSystemsShare();
    void systemBacklog_ticksWaitAndTheDrainStartsTheNextFrame();
    void stalledPeer_theSystemsShareIsSeen();
    void slowLink_theSocketIsHeldUnderWhatItCarries();
    void phoneBytes_everyReadIsAcknowledgedAtOnce();
    void pacedSocket_isGivenAPieceAtATime();
    void pacedSocket_whatWaitsStillLeavesWhenTheLinkCloses();
    void pacedSocket_aPhoneThatResetsEndsTheLink();
    void announcedPictures_eachTakenWithoutATick();
    void announcedPictures_neverFasterThanTheProfilesRate_data();
    void announcedPictures_neverFasterThanTheProfilesRate();

private:
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> client;
    WifiPhoneLink *link = nullptr;
    std::shared_ptr<SystemBacklog> backlog;
    std::shared_ptr<std::atomic<int>> pictures;
    const QByteArray frame = ScreenFrame::build(QByteArray(20000, 'j'));
};

void TestStreamPacing::init()
{
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    client = connectClient(listener.serverPort());
    QVERIFY(client);
    QVERIFY(listener.waitForNewConnection(5000));
    QTcpSocket *accepted = listener.nextPendingConnection();
    QVERIFY(accepted);
    link = new WifiPhoneLink(accepted);
    backlog = std::make_shared<SystemBacklog>();
    link->setSystemSendQueue(std::make_unique<FakeSendQueue>(backlog));
    pictures = std::make_shared<std::atomic<int>>(0);
}

void TestStreamPacing::cleanup()
{
    delete link;
    link = nullptr;
    client.reset();
    listener.close();
}

void TestStreamPacing::unsentBytes_countsTheToolkitsAndTheSystemsShare()
{
    QCOMPARE(backlog->adopted.load(), 1);
    backlog->bytes = 1234;
    QCOMPARE(link->unsentBytes(), 1234);
    // Written without an event loop: still in the toolkit's buffer.
    link->writeFrame(frame);
    auto *socket = link->findChild<QTcpSocket *>();
    QVERIFY(socket);
    QCOMPARE(socket->bytesToWrite(), frame.size());
    QCOMPARE(link->unsentBytes(), frame.size() + 1234);
}

void TestStreamPacing::systemBacklog_ticksWaitAndTheDrainStartsTheNextFrame()
{
    ReceivedBytes received(client.get());
    ScreenStream stream(std::make_unique<CountingSource>(frame, pictures), link, 1);
    QTRY_COMPARE(received.data, frame);
    const int first = pictures->load();

    // The system now holds more than the link sends while a frame is made (nothing has been
    // seen to leave at all), though far less than the hard limit: ticks ask for no picture.
    backlog->bytes = 200 * 1024;
    QTimer ticks;
    ticks.callOnTimeout(&stream, &ScreenStream::tick);
    ticks.start(16);
    QSignalSpy tickSpy(&ticks, &QTimer::timeout);
    QTRY_VERIFY(tickSpy.count() >= 10);
    QCOMPARE(pictures->load(), first);
    QCOMPARE(received.data, frame);

    // The link drains: the waiting tick is served at once, not at the next tick.
    ticks.stop();
    backlog->bytes = 0;
    QTRY_COMPARE_WITH_TIMEOUT(pictures->load(), first + 1, 1000);
    QTRY_COMPARE(received.data, frame.repeated(2));
    // One waiting tick, one frame: nothing more until the next tick.
    QTest::qWait(100);
    QCOMPARE(pictures->load(), first + 1);
}

void TestStreamPacing::slowLink_theSocketIsHeldUnderWhatItCarries()
{
    ReceivedBytes received(client.get());
    const QByteArray big = ScreenFrame::build(QByteArray(200 * 1000, 'j'));
    auto stream =
        std::make_unique<ScreenStream>(std::make_unique<CountingSource>(big, pictures), link, 1);
    QTRY_COMPARE(received.data.size(), big.size());
    QCOMPARE(backlog->cap.load(), 0);

    // The frame turns out to be queued in front of a link of 1 MB/s, all of it sent, and so is
    // whatever follows: while the ticks wait, the socket is held to a little under that, so that
    // the queue drains.
    backlog->drain(big.size(), 1000 * 1000);
    auto *socket = link->findChild<QTcpSocket *>();
    QVERIFY(socket);
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { backlog->add(bytes); });
    QTimer ticks;
    ticks.callOnTimeout(stream.get(), &ScreenStream::tick);
    ticks.start(16);
    QTRY_VERIFY(backlog->cap.load() != 0);
    QVERIFY2(backlog->cap > 800 * 1000 && backlog->cap < 1000 * 1000,
             qPrintable(QString::number(backlog->cap)));

    // The stream ends; the link, still carrying lines, is let go at its own speed.
    ticks.stop();
    stream.reset();
    QCOMPARE(backlog->cap.load(), 0);
}

void TestStreamPacing::stalledPeer_theSystemsShareIsSeen()
{
#ifndef Q_OS_LINUX
    QSKIP("only Linux tells the bytes it holds for a socket");
#endif
    // The platform's own measure, on a peer that reads nothing.
    link->setSystemSendQueue(createSystemSendQueue());
    client->setReadBufferSize(1024);
    auto *socket = link->findChild<QTcpSocket *>();
    QVERIFY(socket);
    const QByteArray block(8 * 1024 * 1024, 'b');
    link->writeFrame(block);
    // The toolkit hands the system what it takes; the rest stays with the toolkit.
    QTRY_VERIFY(socket->bytesToWrite() < block.size());
    QTest::qWait(50);
    const qint64 toolkit = socket->bytesToWrite();
    const qint64 unsent = link->unsentBytes();
    QVERIFY2(unsent > toolkit,
             qPrintable(QStringLiteral("%1 unsent, %2 with the toolkit").arg(unsent).arg(toolkit)));
    QVERIFY(unsent <= block.size());
    // What the peer has taken in is not counted: reading it all, nothing is left unsent.
    client->setReadBufferSize(0);
    qint64 read = 0;
    connect(client.get(), &QTcpSocket::readyRead, this, [&] { read += client->readAll().size(); });
    QTRY_COMPARE_WITH_TIMEOUT(read, block.size(), 20000);
    QTRY_COMPARE(link->unsentBytes(), 0);
}

void TestStreamPacing::announcedPictures_eachTakenWithoutATick()
{
    ReceivedBytes received(client.get());
    auto announced = std::make_shared<AnnouncedPictures>();
    ScreenStream stream(std::make_unique<AnnouncingSource>(frame, announced), link, 1);
    // The first frame is forced, with no picture told of yet.
    QTRY_COMPARE(received.data, frame);
    QCOMPARE(announced->takenSoFar(), std::vector<std::uint64_t>{0});

    // No tick runs: a picture told of is taken, and sent.
    std::thread(&AnnouncedPictures::publish, announced.get()).join();
    QTRY_COMPARE(announced->takenSoFar(), (std::vector<std::uint64_t>{0, 1}));
    QTRY_COMPARE(received.data, frame.repeated(2));

    // One that comes while the last is still being grabbed is taken once that is done.
    announced->setHold(true);
    QTest::qWait(20); // past the profile's interval: the next picture is asked for at once
    std::thread(&AnnouncedPictures::publish, announced.get()).join();
    QTRY_VERIFY(announced->picturing());
    std::thread(&AnnouncedPictures::publish, announced.get()).join();
    announced->setHold(false);
    QTRY_COMPARE(announced->takenSoFar(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    QTRY_COMPARE(received.data, frame.repeated(4));
}

void TestStreamPacing::announcedPictures_neverFasterThanTheProfilesRate_data()
{
    QTest::addColumn<int>("profile");
    QTest::newRow("high") << 1;
    QTest::newRow("low") << 0;
}

void TestStreamPacing::announcedPictures_neverFasterThanTheProfilesRate()
{
    QFETCH(int, profile);
    ReceivedBytes received(client.get());
    auto announced = std::make_shared<AnnouncedPictures>();
    ScreenStream stream(std::make_unique<AnnouncingSource>(frame, announced), link, profile);
    QTRY_COMPARE(received.data, frame);
    // The driver's ticks go on beside the notices and add no frames of their own.
    QTimer ticks;
    ticks.callOnTimeout(&stream, &ScreenStream::tick);
    ticks.start(profile == 1 ? 16 : 33);

    // A compositor far faster than the profile: a picture every 2 ms for a while.
    const int published = 120;
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> done{false};
    std::thread compositor([&] {
        for (int i = 0; i < published; ++i) {
            announced->publish();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    compositor.join();
    // The newest picture is always taken in the end.
    QTRY_COMPARE(announced->takenSoFar().back(), std::uint64_t(published));
    const qint64 elapsedNs = clock.nsecsElapsed();
    const auto taken = qint64(announced->takenSoFar().size()) - 1;
    // The first ask, that may lie just before the clock started, and one each interval since.
    const qint64 most = elapsedNs / FrameCadence::intervalForProfile(profile) + 2;
    QVERIFY2(taken <= most, qPrintable(QStringLiteral("%1 pictures taken in %2 ms, at most %3")
                                           .arg(taken)
                                           .arg(elapsedNs / 1'000'000)
                                           .arg(most)));
    QVERIFY(taken >= 2);
}

void TestStreamPacing::pacedSocket_isGivenAPieceAtATime()
{
#ifndef Q_OS_LINUX
    QSKIP("only Linux paces a socket and tells what it has not sent");
#endif
    link->setSystemSendQueue(createSystemSendQueue());
    const auto system = createSystemSendQueue();
    auto *socket = link->findChild<QTcpSocket *>();
    QVERIFY(socket);
    const qint64 pace = 2'000'000;
    const qint64 piece = SendFeed::pieceBytes(pace);
    link->capRate(pace);
    // Frames with reply lines between them, as a stream and the command path write them.
    QByteArray expected;
    for (const char fill : {'a', 'b', 'c'}) {
        const QByteArray frame = ScreenFrame::build(QByteArray(100 * 1000, fill));
        link->writeFrame(frame);
        link->sendLine("PONG");
        expected += frame + "PONG\n";
    }
    // Most of it waits on this side, where the stream counts it.
    QVERIFY2(link->unsentBytes() > expected.size() / 2,
             qPrintable(
                 QStringLiteral("%1 of %2 unsent").arg(link->unsentBytes()).arg(expected.size())));
    QVERIFY(system->bytesNotSent(socket->socketDescriptor()) <= 2 * piece);

    qint64 mostNotSent = 0;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.callOnTimeout([&] {
        mostNotSent = std::max(mostNotSent, socket->bytesToWrite() +
                                                system->bytesNotSent(socket->socketDescriptor()));
    });
    look.start(1);
    ReceivedBytes received(client.get());
    // Given more each time the system has sent what it had, in order and whole.
    QTRY_COMPARE_WITH_TIMEOUT(received.data.size(), expected.size(), 10000);
    QVERIFY(received.data == expected);
    QVERIFY2(mostNotSent <= 2 * piece,
             qPrintable(QStringLiteral("%1 bytes unsent in the system").arg(mostNotSent)));
    QTRY_COMPARE(link->unsentBytes(), 0);
    // What the path holds with nothing queued is told by its round trip: some microseconds here.
    QVERIFY(link->leastRoundTripNs() > 0 && link->leastRoundTripNs() < 1'000'000'000);

    // No longer paced: written straight through.
    link->capRate(0);
    link->writeFrame(frame);
    QCOMPARE(socket->bytesToWrite(), frame.size());
}

void TestStreamPacing::pacedSocket_whatWaitsStillLeavesWhenTheLinkCloses()
{
#ifndef Q_OS_LINUX
    QSKIP("only Linux paces a socket and tells what it has not sent");
#endif
    link->setSystemSendQueue(createSystemSendQueue());
    link->capRate(4'000'000);
    const QByteArray big = ScreenFrame::build(QByteArray(400 * 1000, 'z'));
    link->writeFrame(big);
    link->drop();
    ReceivedBytes received(client.get());
    QSignalSpy closed(client.get(), &QTcpSocket::disconnected);
    QVERIFY(closed.wait(10000));
    QCOMPARE(received.data.size(), big.size());
    QVERIFY(received.data == big);
}

void TestStreamPacing::pacedSocket_aPhoneThatResetsEndsTheLink()
{
#ifndef Q_OS_LINUX
    QSKIP("only Linux paces a socket and tells what it has not sent");
#endif
    link->setSystemSendQueue(createSystemSendQueue());
    link->capRate(1'000'000);
    link->writeFrame(ScreenFrame::build(QByteArray(1000 * 1000, 'r')));
    QSignalSpy closed(link, &StreamingLink::closed);
    // The phone goes away with a reset while most of the frame still waits to be fed.
    const linger resetOnClose{1, 0};
    QCOMPARE(setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                        sizeof resetOnClose),
             0);
    client->abort();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    QVERIFY(!link->isConnected());
    // Nothing is held for a phone that is gone, and more writes are refused quietly.
    link->writeFrame(frame);
    link->sendLine("PONG");
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
}

void TestStreamPacing::phoneBytes_everyReadIsAcknowledgedAtOnce()
{
    // Each read, so that the system stays in the mode it otherwise leaves by itself.
    client->write("CLIENT_HELLO\n");
    QVERIFY(client->waitForBytesWritten(5000));
    QTRY_COMPARE(backlog->acknowledged.load(), 1);
    client->write("MOUSE:1,0\n");
    QVERIFY(client->waitForBytesWritten(5000));
    QTRY_COMPARE(backlog->acknowledged.load(), 2);
}

QTEST_GUILESS_MAIN(TestStreamPacing)
#include "tst_streampacing.moc"
