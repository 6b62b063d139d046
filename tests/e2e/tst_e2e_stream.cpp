// The built server streaming a desktop-like screen of a private X display to the built client
// tool: frames at both profiles, the stream's end with the client, and a client that stops
// reading for a while.

#include "ClientProcess.h"
#include "DesktopPicture.h"
#include "ProcessStatus.h"
#include "SanitizerBuild.h"
#include "ScreenAnimator.h"
#include "ServerProcess.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace {

const QSize highSize(1920, 1080);
const QSize lowSize(960, 540);

// The sizes of the first `count` saved frames, as QImage decodes them (empty when it cannot).
QList<QSize> decodedFrameSizes(const QString &folder, int count)
{
    QList<QSize> sizes;
    for (int i = 1; i <= count; ++i) {
        const QImage image(
            QDir(folder).filePath(QStringLiteral("frame-%1.jpg").arg(i, 6, 10, QLatin1Char('0'))),
            "JPG");
        sizes.append(image.isNull() ? QSize() : image.size());
    }
    return sizes;
}

} // namespace

class TestE2eStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void profiles_highThenLow_framesDecodeAtEachSize();
    void clientLeaves_noFrameUntilNextStart();
    void stalledReader_serverSkipsTicksThenFramesResumeWhole();
    void storm_profilesAndStopStart_framesDecodeAndEndOnTheLastProfile();

private:
    std::unique_ptr<ServerProcess> server;
    // Part of the screen changes all the time, so that every tick has a new frame to send.
    std::unique_ptr<ScreenAnimator> animator;
};

void TestE2eStream::initTestCase()
{
    QVERIFY2(ServerProcess::waitForFreePorts(120000), "ports 8080/8888 stay taken");
    // Frames of real-looking content are large enough to fill the socket buffers quickly.
    QVERIFY(showOnRoot(desktopPicture(highSize)));
    animator = std::make_unique<ScreenAnimator>(QRect(1500, 60, 320, 180));
    QVERIFY(animator->isOpen());
    animator->start();
}

void TestE2eStream::init()
{
    server = std::make_unique<ServerProcess>(QStringLiteral(REMOTE_SERVER_BINARY));
    QVERIFY(server->start());
    QVERIFY2(server->waitUntilAnswering(30000), "the server never answered discovery");
}

void TestE2eStream::cleanup()
{
    if (server && server->isRunning())
        QVERIFY2(server->terminate(), qPrintable(server->exitDescription()));
    server.reset();
}

void TestE2eStream::profiles_highThenLow_framesDecodeAtEachSize()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ClientProcess client(QStringLiteral(REMOTE_CLIENT_BINARY));
    // --frames 1 with --stdin: the tool stops once its input is closed.
    QVERIFY(client.start({"--profile", "1", "--stream", "--stdin", "--frames", "1", "--save-frames",
                          folder.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(client.frames() >= 3, 30000);

    client.send("SCREEN:0");
    QTRY_VERIFY_WITH_TIMEOUT(client.frameSizes().contains(lowSize), 30000);
    const qsizetype firstLow = client.frameSizes().indexOf(lowSize);
    QTRY_VERIFY_WITH_TIMEOUT(client.frames() >= firstLow + 3, 30000);
    client.closeInput();
    QVERIFY(client.waitForFinished(15000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(client.badFrames(), 0);
    QVERIFY2(client.errors().isEmpty(), qPrintable(client.errors().join('\n')));

    // What the tool printed and what QImage makes of the saved files agree: high frames until
    // the switch, low ones from then on.
    const QList<QSize> decoded = decodedFrameSizes(folder.path(), client.frames());
    QCOMPARE(decoded, client.frameSizes());
    for (qsizetype i = 0; i < decoded.size(); ++i)
        QCOMPARE(decoded.at(i), i < firstLow ? highSize : lowSize);
}

void TestE2eStream::clientLeaves_noFrameUntilNextStart()
{
    ClientProcess first(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(first.start({"--stream", "--stdin", "--frames", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(first.frames() >= 5, 30000);

    // The server's cost of streaming, to compare its idle cost with.
    const qint64 streamingCpu0 = ProcessStatus::cpuTimeMs(server->pid());
    QElapsedTimer streamingClock;
    streamingClock.start();
    const int frames0 = first.frames();
    QTRY_VERIFY_WITH_TIMEOUT(first.frames() >= frames0 + 20, 30000);
    const double streamingLoad = double(ProcessStatus::cpuTimeMs(server->pid()) - streamingCpu0) /
                                 double(streamingClock.elapsed());

    first.closeInput();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("Client disconnected."), 10000);

    // With no client, no tick grabs or encodes: the server idles.
    const qint64 idleCpu0 = ProcessStatus::cpuTimeMs(server->pid());
    QElapsedTimer idleClock;
    idleClock.start();
    // A window to measure over, not a wait for an event: nothing is expected to happen in it.
    QTest::qWait(1500);
    const double idleLoad =
        double(ProcessStatus::cpuTimeMs(server->pid()) - idleCpu0) / double(idleClock.elapsed());
    qInfo("server CPU load: %.2f while streaming, %.2f after the client left", streamingLoad,
          idleLoad);
    QVERIFY2(idleLoad < streamingLoad / 4, "the server kept working after its client left");

    // A new client gets no frame until it asks for the stream itself.
    ClientProcess second(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(second.start({"--stdin", "--frames", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(second.hasLine("handshake: SERVER_READY"), 15000);
    // Long enough for dozens of ticks, had the stream outlived the first client.
    QTest::qWait(1500);
    QCOMPARE(second.frames(), 0);
    second.send("STREAM:START");
    QTRY_VERIFY_WITH_TIMEOUT(second.frames() >= 3, 30000);
    second.closeInput();
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.badFrames(), 0);
    QTRY_COMPARE(server->log().count("Screen streaming started"), 2);
}

void TestE2eStream::stalledReader_serverSkipsTicksThenFramesResumeWhole()
{
    // How long the server's memory is watched once the link has stalled, and the fewest samples
    // taken in that time, however slowly a loaded machine takes them.
    constexpr int stalledSpanMs = 10000;
    constexpr int fewestSamples = 20;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ClientProcess client(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(client.start({"--profile", "1", "--stream", "--stdin", "--frames", "1", "--save-frames",
                          folder.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(client.frames() >= 3, 30000);
    // The phone stops reading, as one whose app freezes does, for as long as the test needs: the
    // client's receive buffer, which loopback lets grow to megabytes, fills first, however slowly
    // a loaded machine encodes, and only then the server's send queue.
    client.setSuspended(true);
    QElapsedTimer stalling;
    stalling.start();

    // The link really stalls: the kernel holds more than the client takes in. The server keeps
    // about one frame in flight (some 250 KB here), so half a frame stuck is the sign. The queue
    // can shrink again while the client's receive buffer grows, and QTRY_VERIFY reads its
    // expression once more after the wait: what counts is the most it was seen to hold.
    qint64 mostQueued = 0;
    const auto queueFilled = [&] {
        mostQueued = std::max(mostQueued, ProcessStatus::tcpSendQueueBytes(ServerProcess::tcpPort));
        return mostQueued > 128 * 1024;
    };
    QTRY_VERIFY_WITH_TIMEOUT(queueFilled(), 60000);
    const qint64 fillMs = stalling.elapsed();

    // The server's memory while the client reads nothing, over a span that starts once the link
    // has stalled. Were every tick's frame queued, it would grow by megabytes every second.
    QList<qint64> residentKb;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < stalledSpanMs || residentKb.size() < fewestSamples) {
        residentKb.append(ProcessStatus::residentKb(server->pid()));
        QTest::qWait(100); // the sampling period
    }
    qInfo("the link stalled %lld ms after the client stopped reading; %lld samples in %lld ms "
          "then, %lld KiB queued at most",
          fillMs, residentKb.size(), clock.elapsed(), mostQueued / 1024);
    client.setSuspended(false);
    const qsizetype half = residentKb.size() / 2;
    const qint64 firstHalfPeak = *std::max_element(residentKb.begin(), residentKb.begin() + half);
    const qint64 secondHalfPeak = *std::max_element(residentKb.begin() + half, residentKb.end());
    qInfo("server resident memory while the client stalled: %lld KiB, then %lld KiB", firstHalfPeak,
          secondHalfPeak);
    if (residentMemoryIsMeaningful) {
        QVERIFY2(secondHalfPeak <= firstHalfPeak + 8 * 1024,
                 "memory grew while the client stalled");
        QVERIFY2(secondHalfPeak < 400 * 1024, "memory beyond any need of a 1080p stream");
    }

    // Reading again, the client gets whole frames: those that waited and fresh ones after them.
    const int framesAtResume = client.frames();
    QTRY_VERIFY_WITH_TIMEOUT(client.frames() >= framesAtResume + 60, 60000);
    client.closeInput();
    QVERIFY(client.waitForFinished(15000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(client.badFrames(), 0);
    QVERIFY2(client.errors().isEmpty(), qPrintable(client.errors().join('\n')));
    const QList<QSize> decoded = decodedFrameSizes(folder.path(), client.frames());
    QCOMPARE(decoded, QList<QSize>(client.frames(), highSize));
}

void TestE2eStream::storm_profilesAndStopStart_framesDecodeAndEndOnTheLastProfile()
{
    ClientProcess client(QStringLiteral(REMOTE_CLIENT_BINARY));
    QVERIFY(client.start({"--profile", "1", "--stream", "--stdin", "--frames", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(client.frames() >= 1, 30000);
    // Lines as a restless phone sends them, some back to back, some a frame apart. What the
    // server logs for each is known, so the test can tell when it has taken them in.
    const QStringList storm{"SCREEN:0",     "STREAM:STOP",  "STREAM:START", "SCREEN:1",
                            "SCREEN:0",     "SCREEN:1",     "STREAM:STOP",  "SCREEN:0",
                            "STREAM:START", "STREAM:STOP",  "STREAM:START", "SCREEN:1",
                            "STREAM:STOP",  "STREAM:START", "SCREEN:0"};
    bool streaming = true;
    qsizetype configured = 1; // --profile
    qsizetype started = 1;    // --stream
    qsizetype paused = 0;
    const auto serverTookAll = [&] {
        const QByteArray log = server->log();
        return log.count("Stream configured:") == configured &&
               log.count("Screen streaming started") == started &&
               log.count("Screen streaming paused.") == paused;
    };
    for (qsizetype i = 0; i < storm.size(); ++i) {
        const QString &line = storm.at(i);
        client.send(line);
        if (line.startsWith("SCREEN:"))
            ++configured;
        else if (line == "STREAM:STOP" && std::exchange(streaming, false))
            ++paused;
        else if (line == "STREAM:START" && !std::exchange(streaming, true))
            ++started;
        if (i % 3 == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(serverTookAll(), 30000);
            const int frames = client.frames();
            QTRY_VERIFY_WITH_TIMEOUT(client.frames() > frames || !streaming, 30000);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(serverTookAll(), 30000);
    // Frames written before the last switch may still be queued for a slow client; the stream
    // ends on the last profile, ten frames of it in a row.
    const auto lastTenLow = [&] {
        const QList<QSize> sizes = client.frameSizes();
        return sizes.size() >= 10 && sizes.mid(sizes.size() - 10) == QList<QSize>(10, lowSize);
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastTenLow(), 60000);
    client.closeInput();
    QVERIFY(client.waitForFinished(15000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(client.badFrames(), 0);
    QVERIFY2(client.errors().isEmpty(), qPrintable(client.errors().join('\n')));
    // Frames come in the order the profiles were chosen: the profiles seen, run by run, are the
    // profiles chosen, some perhaps never shown.
    QList<QSize> chosen{highSize};
    for (const QString &line : storm) {
        const QSize size = line == "SCREEN:0" ? lowSize : line == "SCREEN:1" ? highSize : QSize();
        if (size.isValid() && size != chosen.last())
            chosen.append(size);
    }
    qsizetype at = 0;
    QSize previous;
    for (const QSize &size : client.frameSizes()) {
        QVERIFY(size == highSize || size == lowSize);
        if (size == previous)
            continue;
        previous = size;
        while (at < chosen.size() && chosen.at(at) != size)
            ++at;
        QVERIFY2(at < chosen.size(), "frames of a profile came after those of a later one");
    }
}

REMOTE_XVFB_TEST_MAIN(TestE2eStream, 1920, 1080)
#include "tst_e2e_stream.moc"
