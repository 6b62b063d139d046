// The compositor's screen copy on headless sway (run through run-sway-session.sh): the receiver
// fills the frames with what the compositor shows (a full-screen window of the test's own), only
// while someone holds the demand, and a hold taken again on a still screen, whose damage nobody
// was told of, still gets a picture.

#include "LatestFrame.h"
#include "ScreencopyFrameReceiver.h"
#include "StreamDemand.h"

#include <QColor>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// The probe's colours, quadrant by quadrant (see probe_window.cpp).
const QColor quadrantColours[4] = {QColor(0xd0, 0x20, 0x20), QColor(0x20, 0xb0, 0x40),
                                   QColor(0x20, 0x40, 0xd0), QColor(0xe0, 0xc0, 0x20)};

QColor pixelAt(const LatestFrame &frames, int x, int y)
{
    QColor colour;
    frames.read([&](const LatestFrame::Frame &frame) {
        if (x >= frame.width || y >= frame.height)
            return;
        const std::uint8_t *pixel = frame.pixels.data() + y * frame.bytesPerLine + x * 4;
        colour = QColor(pixel[2], pixel[1], pixel[0]);
    });
    return colour;
}

bool near(const QColor &a, const QColor &b)
{
    return a.isValid() && qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
           qAbs(a.blue() - b.blue()) <= 8;
}

} // namespace

class TestScreencopyReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connect_noCompositor_null();
    void held_framesShowWindow();
    void releasedAndHeldAgain_stillScreen_pictureAgain();
    void changingScreen_copiesFollow();
    void destroyed_whileCopyWaitsForDamage_ends();

private:
    struct Receiver
    {
        std::shared_ptr<LatestFrame> frames = std::make_shared<LatestFrame>();
        std::shared_ptr<StreamDemand> demand = std::make_shared<StreamDemand>();
        std::unique_ptr<ScreencopyFrameReceiver> receiver =
            ScreencopyFrameReceiver::connect(frames, demand, QPoint(0, 0));
    };

    bool probeSays(const QByteArray &line, int timeoutMs = 10000);

    QProcess probe;
    QByteArray probeOutput;
};

bool TestScreencopyReceiver::probeSays(const QByteArray &line, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            probeOutput += probe.readAllStandardOutput();
            return probeOutput.contains(line);
        },
        timeoutMs);
}

void TestScreencopyReceiver::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("WAYLAND_DISPLAY").startsWith(QLatin1Char('/')),
             "run this test through run-sway-session.sh, which names the compositor's socket");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(REMOTE_PROBE_BINARY));
    QVERIFY(probe.waitForStarted(10000));
    QVERIFY2(probeSays("ready 1920 1080\n", 30000), "the probe window did not fill the screen");
}

void TestScreencopyReceiver::cleanupTestCase()
{
    probe.kill();
    probe.waitForFinished(5000);
}

void TestScreencopyReceiver::connect_noCompositor_null()
{
    auto frames = std::make_shared<LatestFrame>();
    auto demand = std::make_shared<StreamDemand>();
    QVERIFY(!ScreencopyFrameReceiver::connect(frames, demand, QPoint(), "/nonexistent/wayland-0"));
}

void TestScreencopyReceiver::held_framesShowWindow()
{
    Receiver r;
    QVERIFY(r.receiver);
    QCOMPARE(r.receiver->outputPosition(), QPoint(0, 0));
    QCOMPARE(r.receiver->outputSize(), QSize(1920, 1080));
    QVERIFY(r.receiver->version() >= 2);
    QCOMPARE(r.frames->sequence(), 0u);
    const std::shared_ptr<void> hold = r.demand->hold();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames->sequence() > 0, 10000);
    int width = 0;
    int height = 0;
    r.frames->read([&](const LatestFrame::Frame &frame) {
        width = frame.width;
        height = frame.height;
    });
    QCOMPARE(width, 1920);
    QCOMPARE(height, 1080);
    const QPoint samples[4] = {{240, 135}, {1680, 135}, {240, 945}, {1680, 945}};
    for (int i = 0; i < 4; ++i) {
        const QColor seen = pixelAt(*r.frames, samples[i].x(), samples[i].y());
        QVERIFY2(near(seen, quadrantColours[i]),
                 qPrintable(QStringLiteral("quadrant %1 is %2").arg(i).arg(seen.name())));
    }
}

void TestScreencopyReceiver::releasedAndHeldAgain_stillScreen_pictureAgain()
{
    Receiver r;
    QVERIFY(r.receiver);
    std::shared_ptr<void> hold = r.demand->hold();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames->sequence() > 0, 10000);
    // Nobody reads: the picture goes.
    hold.reset();
    QTRY_COMPARE_WITH_TIMEOUT(r.frames->sequence(), 0u, 5000);
    // Nothing changed on the screen meanwhile, and a picture comes all the same.
    hold = r.demand->hold();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames->sequence() > 0, 10000);
    QVERIFY(near(pixelAt(*r.frames, 240, 135), quadrantColours[0]));
}

void TestScreencopyReceiver::changingScreen_copiesFollow()
{
    Receiver r;
    QVERIFY(r.receiver);
    const std::shared_ptr<void> hold = r.demand->hold();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames->sequence() > 0, 10000);
    probeOutput.clear();
    probe.write("animate on\n");
    QVERIFY(probeSays("done animate on\n"));
    // Each change the window makes is copied as it comes: a second of them.
    const std::uint64_t before = r.receiver->framesReceived();
    QTRY_VERIFY_WITH_TIMEOUT(r.receiver->framesReceived() >= before + 30, 10000);
    probe.write("animate off\n");
    QVERIFY(probeSays("done animate off\n"));
}

void TestScreencopyReceiver::destroyed_whileCopyWaitsForDamage_ends()
{
    Receiver r;
    QVERIFY(r.receiver);
    const std::shared_ptr<void> hold = r.demand->hold();
    QTRY_VERIFY_WITH_TIMEOUT(r.frames->sequence() > 0, 10000);
    // The next copy now waits for the still screen to change; the receiver goes regardless, with
    // its picture, and the hold that outlives it wakes nothing.
    r.receiver.reset();
    QCOMPARE(r.frames->sequence(), 0u);
}

QTEST_GUILESS_MAIN(TestScreencopyReceiver)
#include "tst_screencopyreceiver.moc"
