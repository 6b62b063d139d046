#include "FakeScreenGrabber.h"
#include "FrameEncoder.h"
#include "QtFrameEncoder.h"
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
    void encoder_nullPicture_givesNoFrame_data();
    void encoder_nullPicture_givesNoFrame();
    void encoder_grabbedPixels_decodeToColours_data();
    void encoder_grabbedPixels_decodeToColours();
    void encoder_framesAreIndependentBuffers();
    void encoder_slots_encodeWhatWasPreparedInEach_data();
    void encoder_slots_encodeWhatWasPreparedInEach();
    void source_primaryScreen_grabsScaledIntoProfileBox_data();
    void source_primaryScreen_grabsScaledIntoProfileBox();
    void source_unchangedScreen_grabsOnlyWhenForcedOrAskedOtherwise_data();
    void source_unchangedScreen_grabsOnlyWhenForcedOrAskedOtherwise();
    void source_failedGrab_givesNoFrame_andIsNotSkippedAfter();
    void source_picturesGoToTheRequestedBuffer();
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

namespace {

std::unique_ptr<FrameEncoder> makeEncoder(const QString &name)
{
    if (name == QLatin1String("Qt"))
        return std::make_unique<QtFrameEncoder>();
    return createFrameEncoder();
}

void addEncoderColumn()
{
    QTest::addColumn<QString>("encoder");
}

// One row for each encoder, for tests that need nothing else.
void addEncoderRows()
{
    addEncoderColumn();
    QTest::newRow("the build's encoder") << "built";
    QTest::newRow("Qt's writer") << "Qt";
}

} // namespace

void TestScreen::encoder_nullPicture_givesNoFrame_data()
{
    addEncoderRows();
}

void TestScreen::encoder_nullPicture_givesNoFrame()
{
    // Nothing encoded must not become an "IMG:" + 0 frame.
    QFETCH(QString, encoder);
    const std::unique_ptr<FrameEncoder> coder = makeEncoder(encoder);
    QVERIFY(coder->encodeFrame(ScreenPixels{}, 80).isEmpty());
    std::uint8_t pixel[4] = {};
    QVERIFY(coder->encodeFrame(ScreenPixels{pixel, 4, 0, 1}, 80).isEmpty());
}

void TestScreen::encoder_grabbedPixels_decodeToColours_data()
{
    addEncoderColumn();
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("padding"); // bytes after each row, as X images may have
    QTest::addColumn<QSize>("size");
    for (const char *name : {"built", "Qt"}) {
        QTest::addRow("%s high profile quality", name) << name << 80 << 0 << QSize(320, 180);
        QTest::addRow("%s low profile quality", name) << name << 50 << 0 << QSize(320, 180);
        QTest::addRow("%s rows with padding", name) << name << 80 << 64 << QSize(320, 180);
        // Chroma covers 2x2 pixels: an odd edge has a half-covered last row and column.
        QTest::addRow("%s odd width and height", name) << name << 80 << 4 << QSize(321, 181);
    }
}

void TestScreen::encoder_grabbedPixels_decodeToColours()
{
    QFETCH(QString, encoder);
    QFETCH(int, quality);
    QFETCH(int, padding);
    QFETCH(QSize, size);
    const int width = size.width();
    const int height = size.height();
    const std::ptrdiff_t bytesPerLine = width * 4 + padding;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytesPerLine * height), 0x77);
    FakeScreenGrabber::paint(pixels.data(), bytesPerLine, width, height);
    const ScreenPixels picture{pixels.data(), bytesPerLine, width, height};

    const std::unique_ptr<FrameEncoder> coder = makeEncoder(encoder);
    const QByteArray frame = coder->encodeFrame(picture, quality);
    const QImage decoded = decodeScreenFrame(frame);
    QCOMPARE(decoded.size(), QSize(width, height));
    for (const QPoint p : {QPoint(80, 45), QPoint(240, 45), QPoint(80, 135), QPoint(240, 135),
                           QPoint(width - 1, height - 1)}) {
        const QColor expected = FakeScreenGrabber::patternColour(p.x(), p.y(), width, height);
        QVERIFY2(coloursClose(decoded.pixelColor(p), expected, 12),
                 qPrintable(decoded.pixelColor(p).name() + " vs " + expected.name()));
    }
    QCOMPARE(jpegChromaSubsampling(frame.mid(ScreenFrame::headerSize)), QStringLiteral("4:2:0"));
    // A lower quality must give a smaller picture, or the quality never reached the encoder.
    if (quality == 50)
        QVERIFY(frame.size() < coder->encodeFrame(picture, 95).size());
}

void TestScreen::encoder_framesAreIndependentBuffers()
{
    // A frame handed on must not change when the next one is encoded.
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    FakeScreenGrabber::paint(pixels.data(), 64 * 4, 64, 64);
    const std::unique_ptr<FrameEncoder> coder = createFrameEncoder();
    const QByteArray first = coder->encodeFrame({pixels.data(), 64 * 4, 64, 64}, 80);
    const QByteArray copy(first.constData(), first.size());
    std::fill(pixels.begin(), pixels.end(), std::uint8_t(0x20));
    const QByteArray second = coder->encodeFrame({pixels.data(), 64 * 4, 64, 64}, 80);
    QVERIFY(!second.isEmpty());
    QCOMPARE(first, copy);
    QVERIFY(first != second);
}

void TestScreen::encoder_slots_encodeWhatWasPreparedInEach_data()
{
    addEncoderRows();
}

void TestScreen::encoder_slots_encodeWhatWasPreparedInEach()
{
    // The stream prepares the next picture in one slot while the one before is encoded from the
    // other: neither may show the other's picture.
    QFETCH(QString, encoder);
    const std::unique_ptr<FrameEncoder> coder = makeEncoder(encoder);
    std::vector<std::uint8_t> dark(64 * 48 * 4, 0x20);
    std::vector<std::uint8_t> light(64 * 48 * 4, 0xe0);
    QVERIFY(coder->encodePrepared(1, 80).isEmpty()); // nothing prepared yet
    QVERIFY(coder->prepare({dark.data(), 64 * 4, 64, 48}, 0));
    QVERIFY(coder->prepare({light.data(), 64 * 4, 64, 48}, 1));
    const QImage second = decodeScreenFrame(coder->encodePrepared(1, 80));
    const QImage first = decodeScreenFrame(coder->encodePrepared(0, 80));
    QCOMPARE(first.size(), QSize(64, 48));
    QCOMPARE(second.size(), QSize(64, 48));
    QVERIFY2(qAbs(qGray(first.pixel(10, 10)) - 0x20) <= 4,
             qPrintable(QString::number(qGray(first.pixel(10, 10)))));
    QVERIFY2(qAbs(qGray(second.pixel(10, 10)) - 0xe0) <= 4,
             qPrintable(QString::number(qGray(second.pixel(10, 10)))));

    // A picture that cannot be encoded leaves its slot with nothing to encode, not the picture
    // prepared there before; slots out of range are refused.
    QVERIFY(!coder->prepare(ScreenPixels{}, 0));
    QVERIFY(coder->encodePrepared(0, 80).isEmpty());
    QVERIFY(!coder->prepare({dark.data(), 64 * 4, 64, 48}, FrameEncoder::slotCount));
    QVERIFY(!coder->prepare({dark.data(), 64 * 4, 64, 48}, -1));
    QVERIFY(coder->encodePrepared(FrameEncoder::slotCount, 80).isEmpty());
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
    QCOMPARE(ScreenFrameSource::primaryScreenRect(), physical);
    const StreamSettings settings = streamSettingsFor(profile);
    const QSize output = streamOutputSize(physical.size(), settings.box);

    auto grabber = std::make_unique<FakeScreenGrabber>();
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    const QImage decoded =
        decodeScreenFrame(source.nextFrame({profile, ScreenFrameSource::primaryScreenRect()}));

    QCOMPARE(fake->requests.size(), size_t(1));
    const GrabRequest &r = fake->requests[0];
    QCOMPARE(QRect(r.sourceX, r.sourceY, r.sourceWidth, r.sourceHeight), physical);
    QCOMPARE(QSize(r.outputWidth, r.outputHeight), output);
    QCOMPARE(r.averaging, settings.averaging);
    QVERIFY(r.drawPointer);

    QCOMPARE(decoded.size(), output);
    const QPoint topRight(output.width() * 3 / 4, output.height() / 4);
    QVERIFY(coloursClose(decoded.pixelColor(topRight),
                         FakeScreenGrabber::patternColour(topRight.x(), topRight.y(),
                                                          output.width(), output.height()),
                         12));
}

void TestScreen::source_unchangedScreen_grabsOnlyWhenForcedOrAskedOtherwise_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("profile"); // the second request's; the first is high
    QTest::addColumn<bool>("grabbed");
    QTest::newRow("unchanged") << false << false << 1 << false;
    QTest::newRow("unchanged, forced") << false << true << 1 << true;
    QTest::newRow("unchanged, other profile") << false << false << 0 << true;
    QTest::newRow("changed") << true << false << 1 << true;
}

void TestScreen::source_unchangedScreen_grabsOnlyWhenForcedOrAskedOtherwise()
{
    QFETCH(bool, changed);
    QFETCH(bool, force);
    QFETCH(int, profile);
    QFETCH(bool, grabbed);
    auto grabber = std::make_unique<FakeScreenGrabber>();
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    const QRect screen(0, 0, 1920, 1080);
    QVERIFY(!source.nextFrame({1, screen, false}).isEmpty());
    QCOMPARE(fake->requests.size(), size_t(1));

    fake->changed = changed;
    const QByteArray frame = source.nextFrame({profile, screen, force});
    QCOMPARE(!frame.isEmpty(), grabbed);
    QCOMPARE(fake->requests.size(), size_t(grabbed ? 2 : 1));
}

void TestScreen::source_failedGrab_givesNoFrame_andIsNotSkippedAfter()
{
    auto grabber = std::make_unique<FakeScreenGrabber>();
    grabber->failGrabs = true;
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    const QRect screen(0, 0, 1920, 1080);
    QVERIFY(source.nextFrame({1, screen}).isEmpty());
    QCOMPARE(fake->requests.size(), size_t(1));

    // Nothing was shown, so a screen that did not change since is still grabbed.
    fake->failGrabs = false;
    fake->changed = false;
    QVERIFY(!source.nextFrame({1, screen}).isEmpty());
    QCOMPARE(fake->requests.size(), size_t(2));
}

void TestScreen::source_picturesGoToTheRequestedBuffer()
{
    auto grabber = std::make_unique<FakeScreenGrabber>();
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    const QRect screen(0, 0, 1920, 1080);
    const ScreenPixels first = source.picture({1, screen, true, 0});
    const ScreenPixels second = source.picture({1, screen, true, 1});
    QCOMPARE(fake->requests.at(0).buffer, 0);
    QCOMPARE(fake->requests.at(1).buffer, 1);
    QVERIFY(first.data != second.data);
    QCOMPARE(first.data, fake->buffers[0].data());
}

QTEST_MAIN(TestScreen)
#include "tst_screen.moc"
