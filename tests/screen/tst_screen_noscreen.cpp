#include "FakeScreenGrabber.h"
#include "ScreenFrameImages.h"
#include "ScreenFrameSource.h"

#include <QGuiApplication>
#include <QTest>

// Runs without a QGuiApplication, so the toolkit knows no screen at all.
class TestScreenNoScreen : public QObject
{
    Q_OBJECT

private slots:
    void source_noPrimaryScreen_grabsGrabbersDesktop();
    void source_noScreenAndNoDesktop_grabsNothing();
};

void TestScreenNoScreen::source_noPrimaryScreen_grabsGrabbersDesktop()
{
    QVERIFY(!QGuiApplication::primaryScreen());
    auto grabber = std::make_unique<FakeScreenGrabber>();
    grabber->desktop = {-1280, -24, 3840, 1080};
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));

    const QImage decoded = decodeScreenFrame(source.nextFrame(1));
    QCOMPARE(fake->calls.size(), size_t(1));
    const GrabRequest &r = fake->calls[0].request;
    QCOMPARE(QRect(r.sourceX, r.sourceY, r.sourceWidth, r.sourceHeight),
             QRect(-1280, -24, 3840, 1080));
    QCOMPARE(QSize(r.outputWidth, r.outputHeight), QSize(1920, 540));
    QCOMPARE(decoded.size(), QSize(1920, 540));
}

void TestScreenNoScreen::source_noScreenAndNoDesktop_grabsNothing()
{
    auto grabber = std::make_unique<FakeScreenGrabber>();
    grabber->desktop = {};
    FakeScreenGrabber *fake = grabber.get();
    ScreenFrameSource source(std::move(grabber));
    QVERIFY(source.nextFrame(1).isEmpty());
    QVERIFY(fake->calls.empty());
}

QTEST_GUILESS_MAIN(TestScreenNoScreen)
#include "tst_screen_noscreen.moc"
