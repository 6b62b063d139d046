#include "FakeScreenGrabber.h"
#include "FrameEncoder.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"
#include "StreamGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

class TestScreen : public QObject
{
    Q_OBJECT

private slots:
    void outputSize_data();
    void outputSize();
    void outputSize_emptySource_isEmpty();
    void profileSettings_data();
    void profileSettings();
    void physicalSourceRect_data();
    void physicalSourceRect();
    void encoder_nothingWritten_givesNoFrame();
    void encoder_fourthByteZero_decodesToColours_data();
    void encoder_fourthByteZero_decodesToColours();
    void source_primaryScreen_grabsScaledIntoProfileBox_data();
    void source_primaryScreen_grabsScaledIntoProfileBox();
    void source_reusesImageUntilSizeChanges();
    void source_failedGrab_givesNoFrame();
};

void TestScreen::outputSize_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("high");
    QTest::addColumn<QSize>("low");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1920, 1080) << QSize(960, 540);
    QTest::newRow("2560x1440") << QSize(2560, 1440) << QSize(1920, 1080) << QSize(960, 540);
    QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(1920, 1080) << QSize(960, 540);
    QTest::newRow("1366x768") << QSize(1366, 768) << QSize(1920, 1079) << QSize(960, 539);
    QTest::newRow("1920x1200") << QSize(1920, 1200) << QSize(1728, 1080) << QSize(864, 540);
    QTest::newRow("1280x800") << QSize(1280, 800) << QSize(1728, 1080) << QSize(864, 540);
    QTest::newRow("1280x1024") << QSize(1280, 1024) << QSize(1350, 1080) << QSize(675, 540);
    QTest::newRow("1024x768") << QSize(1024, 768) << QSize(1440, 1080) << QSize(720, 540);
    QTest::newRow("2560x1080") << QSize(2560, 1080) << QSize(1920, 810) << QSize(960, 405);
    QTest::newRow("1080x1920 portrait") << QSize(1080, 1920) << QSize(607, 1080) << QSize(303, 540);
}

void TestScreen::outputSize()
{
    QFETCH(QSize, source);
    QFETCH(QSize, high);
    QFETCH(QSize, low);
    QCOMPARE(streamOutputSize(source, streamSettingsFor(1).box), high);
    QCOMPARE(streamOutputSize(source, streamSettingsFor(0).box), low);
}

void TestScreen::outputSize_emptySource_isEmpty()
{
    QVERIFY(streamOutputSize(QSize(0, 1080), QSize(1920, 1080)).isEmpty());
    QVERIFY(streamOutputSize(QSize(1920, 0), QSize(1920, 1080)).isEmpty());
    QVERIFY(streamOutputSize(QSize(-5, 100), QSize(1920, 1080)).isEmpty());
}

void TestScreen::profileSettings_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("averaging");
    QTest::newRow("1 high") << 1 << QSize(1920, 1080) << 80 << true;
    QTest::newRow("2 high") << 2 << QSize(1920, 1080) << 80 << true;
    QTest::newRow("-1 high") << -1 << QSize(1920, 1080) << 80 << true;
    QTest::newRow("0 low") << 0 << QSize(960, 540) << 50 << false;
}

void TestScreen::profileSettings()
{
    QFETCH(int, profile);
    const StreamSettings settings = streamSettingsFor(profile);
    QTEST(settings.box, "box");
    QTEST(settings.jpegQuality, "quality");
    QTEST(settings.averaging, "averaging");
}

void TestScreen::physicalSourceRect_data()
{
    QTest::addColumn<QRect>("logical");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("physical");
    QTest::newRow("ratio 1") << QRect(0, 0, 1920, 1080) << 1.0 << QRect(0, 0, 1920, 1080);
    QTest::newRow("2560x1440 at 1.5") << QRect(0, 0, 2560, 1440) << 1.5 << QRect(0, 0, 3840, 2160);
    QTest::newRow("each product truncated")
        << QRect(1366, 0, 1366, 769) << 1.25 << QRect(1707, 0, 1707, 961);
    QTest::newRow("negative origin toward zero")
        << QRect(-1366, -3, 1366, 768) << 1.25 << QRect(-1707, -3, 1707, 960);
}

void TestScreen::physicalSourceRect()
{
    QFETCH(QRect, logical);
    QFETCH(double, ratio);
    QTEST(::physicalSourceRect(logical, ratio), "physical");
}

void TestScreen::encoder_nothingWritten_givesNoFrame()
{
    // Qt's writer writes nothing for a null image; that must not become an "IMG:" + 0 frame.
    FrameEncoder encoder;
    QVERIFY(encoder.encodeJpeg(QImage(), 80).isEmpty());
    QVERIFY(encoder.encodeFrame(QImage(), 80).isEmpty());
}

void TestScreen::encoder_fourthByteZero_decodesToColours_data()
{
    QTest::addColumn<int>("quality");
    QTest::newRow("high profile quality") << 80;
    QTest::newRow("low profile quality") << 50;
}

void TestScreen::encoder_fourthByteZero_decodesToColours()
{
    QFETCH(int, quality);
    QImage image(320, 180, QImage::Format_RGB32);
    FakeScreenGrabber grabber;
    QVERIFY(grabber.grab({0, 0, 320, 180, 320, 180, true}, image.bits(), image.bytesPerLine()));

    FrameEncoder encoder;
    const QByteArray frame = encoder.encodeFrame(image, quality);
    const QImage decoded = decodeScreenFrame(frame);
    QCOMPARE(decoded.size(), QSize(320, 180));
    for (const QPoint p : {QPoint(80, 45), QPoint(240, 45), QPoint(80, 135), QPoint(240, 135)}) {
        const QColor expected = FakeScreenGrabber::patternColour(p.x(), p.y(), 320, 180);
        QVERIFY2(coloursClose(decoded.pixelColor(p), expected, 12),
                 qPrintable(decoded.pixelColor(p).name() + " vs " + expected.name()));
    }
    // A lower quality must give a smaller picture, or the quality never reached the writer.
    if (quality == 50)
        QVERIFY(frame.size() < encoder.encodeFrame(image, 95).size());
}

void TestScreen::source_primaryScreen_grabsScaledIntoProfileBox_data()
{
    QTest::addColumn<int>("profile");
    QTest::newRow("high") << 1;
    QTest::newRow("low") << 0;
}

void TestScreen::source_primaryScreen_grabsScaledIntoProfileBox()
{
    QFETCH(int, profile);
    const QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect physical = ::physicalSourceRect(screen->geometry(), screen->devicePixelRatio());
    const StreamSettings settings = streamSettingsFor(profile);
    const QSize output = streamOutputSize(physical.size(), settings.box);

    auto grabber = std::make_unique<FakeScreenGrabber>();
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    const QImage decoded = decodeScreenFrame(source.nextFrame(profile));

    QCOMPARE(fake->calls.size(), size_t(1));
    const GrabRequest &r = fake->calls[0].request;
    QCOMPARE(QRect(r.sourceX, r.sourceY, r.sourceWidth, r.sourceHeight), physical);
    QCOMPARE(QSize(r.outputWidth, r.outputHeight), output);
    QCOMPARE(r.averaging, settings.averaging);
    QCOMPARE(fake->calls[0].bytesPerLine, std::ptrdiff_t(output.width()) * 4);

    QCOMPARE(decoded.size(), output);
    const QPoint topRight(output.width() * 3 / 4, output.height() / 4);
    QVERIFY(coloursClose(decoded.pixelColor(topRight),
                         FakeScreenGrabber::patternColour(topRight.x(), topRight.y(),
                                                          output.width(), output.height()),
                         12));
}

void TestScreen::source_reusesImageUntilSizeChanges()
{
    auto grabber = std::make_unique<FakeScreenGrabber>();
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    QVERIFY(!source.nextFrame(1).isEmpty());
    QVERIFY(!source.nextFrame(1).isEmpty());
    QVERIFY(!source.nextFrame(0).isEmpty());
    QCOMPARE(fake->calls.size(), size_t(3));
    QCOMPARE(fake->calls[1].pixels, fake->calls[0].pixels);
    QCOMPARE(fake->calls[2].request.outputWidth * 2, fake->calls[0].request.outputWidth);
}

void TestScreen::source_failedGrab_givesNoFrame()
{
    auto grabber = std::make_unique<FakeScreenGrabber>();
    grabber->failGrabs = true;
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    QVERIFY(source.nextFrame(1).isEmpty());
    QCOMPARE(fake->calls.size(), size_t(1));
}

QTEST_MAIN(TestScreen)
#include "tst_screen.moc"
