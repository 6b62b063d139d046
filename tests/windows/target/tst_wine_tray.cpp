// The tray menu's actions of the real window, built for Windows and run under Wine: "Start with
// Windows" through the real registry store, and "Quit" with a phone connected. The Linux-side
// driver (tst_wine_app) runs the functions one by one and reads the registry back with
// "wine reg query" in between, so enabling leaves its value behind on purpose.
//
// Wine's own notification area cannot be clicked reliably from a test (a menu opened from it
// closes again when the application does not win the foreground in time), so the actions are
// triggered here from inside the program, exactly as their menu entries would.

#include "BluetoothServer.h"
#include "MainWindow.h"
#include "RecordingInputSink.h"
#include "RegistryAutostartStore.h"
#include "RemoteService.h"
#include "WifiServer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// The window with the platform's autostart store and no other platform parts: nothing is
// injected, and the Wi-Fi ports are chosen by the system.
struct Program
{
    std::unique_ptr<RemoteService> service;
    std::unique_ptr<MainWindow> window;
};

Program makeWindow()
{
    RemoteServices services;
    services.inputSink = std::make_unique<RecordingInputSink>();
    services.wifiPort = 0;
    services.discoveryPort = 0;
    Program program;
    program.service = std::make_unique<RemoteService>(std::move(services));
    program.window = std::make_unique<MainWindow>(*program.service, MainWindowServices{});
    program.service->start();
    return program;
}

QAction *trayAction(const MainWindow &window, const QString &text)
{
    const auto *menu = window.findChild<QMenu *>();
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QVariant runValue()
{
    const QSettings run(QString::fromLatin1(RegistryAutostartStore::runKey),
                        QSettings::NativeFormat);
    return run.value(QString::fromLatin1(RegistryAutostartStore::valueName));
}

} // namespace

class TestWineTray : public QObject
{
    Q_OBJECT

private slots:
    void startWithWindows_on_writesRunValue();
    void startWithWindows_off_removesRunValue();
    void quit_phoneReadsFarewell();
};

void TestWineTray::startWithWindows_on_writesRunValue()
{
    QVERIFY2(!runValue().isValid(), "the driver starts with no Run value");
    const Program program = makeWindow();
    QAction *action = trayAction(*program.window, QStringLiteral("Start with Windows"));
    QVERIFY(action);
    QVERIFY(!action->isChecked());

    action->trigger();

    QVERIFY(action->isChecked());
    const QString expected =
        QStringLiteral("\"%1\" --minimized")
            .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    QCOMPARE(runValue().toString(), expected);
    // What the driver compares "wine reg query" with.
    qInfo("Run value: %s", qPrintable(expected));
}

void TestWineTray::startWithWindows_off_removesRunValue()
{
    QVERIFY2(runValue().isValid(), "the driver leaves the value the first function wrote");
    const Program program = makeWindow();
    QAction *action = trayAction(*program.window, QStringLiteral("Start with Windows"));
    QVERIFY(action);
    QVERIFY2(action->isChecked(), "the entry reflects the value present at start");

    action->trigger();

    QVERIFY(!action->isChecked());
    QVERIFY(!runValue().isValid());
}

void TestWineTray::quit_phoneReadsFarewell()
{
    const Program program = makeWindow();
    auto *wifi = program.service->findChild<WifiServer *>();
    QVERIFY(wifi);
    QSignalSpy connected(wifi, &WifiServer::linkOpened);
    QTcpSocket phone;
    phone.connectToHost(QHostAddress::LocalHost, wifi->serverPort());
    phone.write("CLIENT_HELLO\n");
    QVERIFY(connected.wait(10000));

    QAction *quit = trayAction(*program.window, QStringLiteral("Quit"));
    QVERIFY(quit);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);

    QByteArray received;
    while (!received.contains("SERVER_DISCONNECT\n") && phone.waitForReadyRead(5000))
        received += phone.readAll();
    QCOMPARE(received, QByteArray("SERVER_READY\nSERVER_DISCONNECT\n"));
}

QTEST_MAIN(TestWineTray)
#include "tst_wine_tray.moc"
